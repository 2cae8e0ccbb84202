#!/usr/bin/python3
# Encrypts a package with agile encryption (AES-256, SHA-512) into a
# compound file holding "EncryptionInfo" and "EncryptedPackage", written
# with python3-cryptography and a small compound-file writer of its own;
# then checks the result by decrypting it with msoffcrypto-tool.
#   make_agile.py IN.xlsx OUT.xlsx PASSWORD
import base64, hashlib, hmac, os, struct, subprocess, sys, tempfile
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SPIN = 100000
BLOCK_VERIFIER_INPUT = bytes.fromhex("fea7d2763b4b9e79")
BLOCK_VERIFIER_VALUE = bytes.fromhex("d7aa0f6d3061344e")
BLOCK_KEY = bytes.fromhex("146e0be7abacd0d6")
BLOCK_HMAC_KEY = bytes.fromhex("5fb2ad010cb9e1f6")
BLOCK_HMAC_VALUE = bytes.fromhex("a0677f02b22c8433")


def h(*parts):
    return hashlib.sha512(b"".join(parts)).digest()


def aes_cbc(key, iv, data):
    pad = (-len(data)) % 16
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data + b"\0" * pad) + e.finalize()


def password_key(password, salt, block):
    hsh = h(salt, password.encode("utf-16-le"))
    for i in range(SPIN):
        hsh = h(struct.pack("<I", i), hsh)
    return h(hsh, block)[:32]


def encrypt(package, password):
    key_salt, pw_salt = os.urandom(16), os.urandom(16)
    secret = os.urandom(32)
    out = struct.pack("<Q", len(package))
    for i in range(0, len(package), 4096):
        iv = h(key_salt, struct.pack("<I", i // 4096))[:16]
        out += aes_cbc(secret, iv, package[i:i + 4096])
    hmac_key = os.urandom(64)
    hmac_value = hmac.new(hmac_key, out, hashlib.sha512).digest()
    verifier = os.urandom(16)
    b64 = lambda b: base64.b64encode(b).decode()
    info = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
        'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
        f'<keyData saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" '
        f'cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue="{b64(key_salt)}"/>'
        f'<dataIntegrity encryptedHmacKey="{b64(aes_cbc(secret, h(key_salt, BLOCK_HMAC_KEY)[:16], hmac_key))}" '
        f'encryptedHmacValue="{b64(aes_cbc(secret, h(key_salt, BLOCK_HMAC_VALUE)[:16], hmac_value))}"/>'
        '<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
        f'<p:encryptedKey spinCount="{SPIN}" saltSize="16" blockSize="16" keyBits="256" hashSize="64" '
        f'cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue="{b64(pw_salt)}" '
        f'encryptedVerifierHashInput="{b64(aes_cbc(password_key(password, pw_salt, BLOCK_VERIFIER_INPUT), pw_salt, verifier))}" '
        f'encryptedVerifierHashValue="{b64(aes_cbc(password_key(password, pw_salt, BLOCK_VERIFIER_VALUE), pw_salt, h(verifier)))}" '
        f'encryptedKeyValue="{b64(aes_cbc(password_key(password, pw_salt, BLOCK_KEY), pw_salt, secret))}"/>'
        '</keyEncryptor></keyEncryptors></encryption>')
    return struct.pack("<HHI", 4, 4, 0x40) + info.encode(), out


# --- compound file, version 3 -------------------------------------------------
FREE, END, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF


def entry(name, kind, color, left, right, child, start, size):
    raw = name.encode("utf-16-le") + b"\0\0" if name else b""
    return (raw.ljust(64, b"\0") + struct.pack("<HBB", len(raw), kind, color) +
            struct.pack("<III", left, right, child) + b"\0" * 36 + struct.pack("<IQ", start, size))


def compound(info, package):
    minis = (len(info) + 63) // 64
    mini_stream = info.ljust(minis * 64, b"\0")
    n_ms = (len(mini_stream) + 511) // 512
    n_pk = (len(package) + 511) // 512
    n_fat = 1
    while (n_fat + 2 + n_ms + n_pk) > n_fat * 128:
        n_fat += 1
    assert n_fat <= 109 and minis <= 128
    directory, minifat, first_ms = n_fat, n_fat + 1, n_fat + 2
    first_pk = first_ms + n_ms
    fat = [FATSECT] * n_fat + [END, END]
    fat += [first_ms + i + 1 for i in range(n_ms - 1)] + [END]
    fat += [first_pk + i + 1 for i in range(n_pk - 1)] + [END]
    fat += [FREE] * (n_fat * 128 - len(fat))
    header = (bytes.fromhex("d0cf11e0a1b11ae1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 6 + struct.pack("<IIIIIIIII", 0, n_fat, directory, 0, 4096, minifat, 1, END, 0) +
              struct.pack("<109I", *(list(range(n_fat)) + [FREE] * (109 - n_fat))))
    dirs = (entry("Root Entry", 5, 1, NOSTREAM, NOSTREAM, 2, first_ms, len(mini_stream)) +
            entry("EncryptionInfo", 2, 0, NOSTREAM, NOSTREAM, NOSTREAM, 0, len(info)) +
            entry("EncryptedPackage", 2, 1, 1, NOSTREAM, NOSTREAM, first_pk, len(package)) +
            entry("", 0, 0, NOSTREAM, NOSTREAM, NOSTREAM, 0, 0))
    mfat = [i + 1 for i in range(minis - 1)] + [END]
    mfat += [FREE] * (128 - len(mfat))
    return (header + struct.pack(f"<{len(fat)}I", *fat) + dirs + struct.pack("<128I", *mfat) +
            mini_stream.ljust(n_ms * 512, b"\0") + package.ljust(n_pk * 512, b"\0"))


def main():
    src, dst, password = sys.argv[1:4]
    plain = open(src, "rb").read()
    info, package = encrypt(plain, password)
    open(dst, "wb").write(compound(info, package))
    with tempfile.NamedTemporaryFile() as check:
        subprocess.run(["msoffcrypto-tool", "-p", password, dst, check.name], check=True)
        assert open(check.name, "rb").read() == plain, "msoffcrypto-tool decrypts something else"


main()
