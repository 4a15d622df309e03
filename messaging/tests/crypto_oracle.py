"""Independent implementation of the library's key derivations and "OE"
envelopes, built on the `cryptography` package, for the crypto tests.

Reads a JSON list of requests on stdin and writes a JSON list of answers on
stdout, one per request. Bytes travel as hex. Requests:
  {"op": "hkdf", "ikm", "salt", "info", "length"}             -> hex
  {"op": "pbkdf2", "password", "salt", "iterations", "length"} -> hex
  {"op": "seal", "scheme", "password", "plaintext", "aad"}     -> envelope hex
  {"op": "open", "scheme", "password", "envelope", "aad"}      -> hex or null
scheme is "wire" or "secret-wrap" (the HKDF info of the key schedule).
"""
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

INFO = {"wire": b"orv:wire:v1", "secret-wrap": b"orv:secret-wrap:v1"}
HEADER = b"OE\x01"


def hkdf(ikm, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt or None,
                info=info or None).derive(ikm)


def scheme_key(scheme, password):
    return hkdf(password, b"", INFO[scheme], 32)


def seal(scheme, password, plaintext, aad):
    iv = os.urandom(12)
    sealed = AESGCM(scheme_key(scheme, password)).encrypt(iv, plaintext, aad or None)
    return HEADER + iv + sealed  # sealed = ciphertext || tag


def open_envelope(scheme, password, envelope, aad):
    if len(envelope) < 31 or envelope[:3] != HEADER:
        return None
    try:
        return AESGCM(scheme_key(scheme, password)).decrypt(envelope[3:15], envelope[15:], aad or None)
    except InvalidTag:
        return None


def answer(request):
    h = lambda name: bytes.fromhex(request.get(name, ""))
    op = request["op"]
    if op == "hkdf":
        return hkdf(h("ikm"), h("salt"), h("info"), request["length"]).hex()
    if op == "pbkdf2":
        kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=request["length"], salt=h("salt"),
                         iterations=request["iterations"])
        return kdf.derive(h("password")).hex()
    if op == "seal":
        return seal(request["scheme"], h("password"), h("plaintext"), h("aad")).hex()
    if op == "open":
        plain = open_envelope(request["scheme"], h("password"), h("envelope"), h("aad"))
        return None if plain is None else plain.hex()
    raise ValueError("unknown op " + op)


json.dump([answer(r) for r in json.load(sys.stdin)], sys.stdout)
