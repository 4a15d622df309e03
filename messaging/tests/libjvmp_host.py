"""A host of libjvmp.so: loads it with dlopen (ctypes), reads exported
constants as a host would, and checks that the dynamic symbol table holds
exactly the names of the library's export map, among them the 36 constants
by their plain names.

usage: libjvmp_host.py <path of libjvmp.so> <path of libjvmp.map>
"""
import ctypes
import re
import subprocess
import sys

CONSTANTS = {
    "DisconnectingByString", "CRLF", "LOG_WARNING_OUTER", "LOG_ERROR_OUTER",
    "LOG_CRITICAL_OUTER", "LOG_EXCEPT_OUTER", "COND_DEFAULT_WEBLINK",
    "COND_DEFAULT_CHAT_NOTIF_SOUND", "PCORED_SSL_INFO_LOGFILE",
    "CONDAGENT_CHAT_DB_FILE", "TLS_ALG_0", "TLS_ALG_1", "TLS_ALG_2",
    "TLS_ALG_10", "TLS_ALG_11", "FTLS_ALG_str", "TLS_CONFIG_DEFAULT_TLS_ALG",
    "TLS_CONFIG_DEFAULT_TLS_AUX_ALG", "TLS_CONFIG_FILESHARING_CIPHERS",
    "TLS_CONFIG_CLIENT_CIPHERS", "TLS_CONFIG_DEFAULT_CIPHER_NAME",
    "TLS_DEFAULT_CA_REPO", "TLS_DEFAULT_CA_CERT", "TLS_DEFAULT_CRL_REPO",
    "TLS_DEFAULT_CRL_CERT", "TLS_DEFAULT_SRV_CERT", "TLS_DEFAULT_SRV_KEY",
    "TLS_DEFAULT_CLI_CERT", "TLS_DEFAULT_CLI_KEY", "TLS_CONFIG_OPTION_STR",
    "GW_DEFAULT_CALLMODE", "FGW_TYPE_str", "COMPANY_SA_NOTE",
    "COMPANY_STD_NOTE", "FCOMPANY_SEND_REPORT", "FUser_stream_role_str",
}


class StdString(ctypes.Structure):
    """The layout of a std::string of the C++ runtime: data pointer, length,
    then 16 bytes of inline buffer or capacity."""
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t), ("buffer", ctypes.c_char * 16)]

    def value(self):
        return ctypes.string_at(self.data, self.size)


def read(lib, name, count=None):
    if count is None:
        return StdString.in_dll(lib, name).value()
    return [s.value() for s in (StdString * count).in_dll(lib, name)]


def map_names(map_path):
    """The names of the map's global section."""
    text = re.sub(r"/\*.*?\*/", "", open(map_path).read(), flags=re.S)
    global_part = text.split("global:", 1)[1].split("local:", 1)[0]
    return {name.strip() for name in global_part.split(";") if name.strip()}


def main(path, map_path):
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    assert len(CONSTANTS) == 36
    exports = map_names(map_path)
    missing = CONSTANTS - exports
    if missing:
        failures.append(f"constants missing from the export map: {sorted(missing)}")
    lib = ctypes.CDLL(path)
    expect("CRLF", read(lib, "CRLF"), b"\r\n")
    reasons = read(lib, "DisconnectingByString", 13)
    expect("DisconnectingByString[0]", reasons[0], b"DISCONNECTING_BY_USER/OK")
    expect("DisconnectingByString[12]", reasons[12], b"DISCONNECTING_BY_UNKNOWN")
    suites = read(lib, "FTLS_ALG_str", 10)
    expect("FTLS_ALG_str[4]", suites[4], b"AES256-GCM-SHA384")
    expect("FTLS_ALG_str[0]", suites[0], read(lib, "TLS_ALG_0"))
    expect("LOG_ERROR_OUTER", read(lib, "LOG_ERROR_OUTER"), b"!" * 73)

    nm = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True)
    names = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    expect("exported symbols", sorted(names), sorted(exports))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
