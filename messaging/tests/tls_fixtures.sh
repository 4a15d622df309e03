#!/bin/sh
# Makes the TLS fixtures of the transport tests in the folder $1: two CAs,
# server certificates (for localhost, for 127.0.0.1, expired, not yet valid,
# from the other CA, self-signed, for another name), the client's certificate
# with its key under the password $2, an expired client certificate, a
# revoked server certificate with the CA's revocation list, and a certificate
# folder "certs/" as the client reads it, its CA and revocation-list folders
# in hashed-name layout. RSA 2048, SHA-256.
set -eu
dir=$1
password=$2
cd "$dir"
mkdir -p newcerts certs
: > index.txt
echo 1000 > serial
echo 1000 > crlnumber
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
crlnumber = ./crlnumber
default_crl_days = 3650
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
[ leaf ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
[ dns_localhost ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:localhost
[ ip_loopback ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = IP:127.0.0.1
[ dns_wrong ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:wrong.example
CNF

quiet() { "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

make_ca() { # name subject
    quiet openssl req -x509 -newkey rsa:2048 -sha256 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
# sign name ca extensions start end: a certificate for leaf.key (or the
# client's key) signed by ca, valid from start to end (YYYYMMDDHHMMSSZ).
sign() {
    quiet openssl req -new -key "$6" -passin "pass:$password" -subj "/CN=$1" -out "$1.csr"
    quiet openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -extensions "$3" -notext \
        -startdate "$4" -enddate "$5" -in "$1.csr" -out "$1.pem"
}

now=$(date -u +%Y)
past_start="$((now - 3))0101000000Z"
past_end="$((now - 1))0101000000Z"
start="$((now - 1))0101000000Z"
end="$((now + 5))0101000000Z"
future_start="$((now + 2))0101000000Z"
future_end="$((now + 6))0101000000Z"

make_ca ca "Test CA"
make_ca other_ca "Other CA"
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass "pass:$password" -out client.key

sign server ca dns_localhost "$start" "$end" leaf.key
sign server_ip ca ip_loopback "$start" "$end" leaf.key
sign expired ca dns_localhost "$past_start" "$past_end" leaf.key
sign future ca dns_localhost "$future_start" "$future_end" leaf.key
sign other other_ca dns_localhost "$start" "$end" leaf.key
sign wrong ca dns_wrong "$start" "$end" leaf.key
sign client ca leaf "$start" "$end" client.key
sign client_expired ca leaf "$past_start" "$past_end" client.key
quiet openssl req -x509 -key leaf.key -sha256 -days 365 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" \
    -out self.pem

sign revoked ca dns_localhost "$start" "$end" leaf.key
quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -revoke revoked.pem
quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -gencrl -out crl.pem

mkdir -p certs/ca_repository certs/crl_repository
cp ca.pem certs/ca_repository/
cp crl.pem certs/crl_repository/
quiet openssl rehash certs/ca_repository certs/crl_repository
cp ca.pem certs/ca_cert.pem
cp client.pem certs/client_cert.pem
cp client.key certs/client_key.pem
