# Writes the EncryptionInfo and EncryptedPackage streams of an agile-encrypted
# package (SHA-512, AES-256) with python3-cryptography, for the reader tests.
# usage: make_agile.py PLAIN PASSWORD CBC|CFB INFO_OUT PACKAGE_OUT [certificate-first]
import base64
import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

plain_path, password, chaining, info_path, package_path = sys.argv[1:6]
certificate_first = len(sys.argv) > 6
spin = int(os.environ.get("KTV_AGILE_SPIN", "100000"))


def digest(*parts):
    h = hashlib.sha512()
    for p in parts:
        h.update(p)
    return h.digest()


def encrypt(key, iv, data):
    mode = modes.CBC(iv) if chaining == "CBC" else modes.CFB8(iv)
    e = Cipher(algorithms.AES(key), mode).encryptor()
    return e.update(data) + e.finalize()


def pad(data, n=16):
    return data + b"\0" * ((-len(data)) % n)


def b64(data):
    return base64.b64encode(data).decode()


key_salt, password_salt = os.urandom(16), os.urandom(16)
package_key, verifier, hmac_key = os.urandom(32), os.urandom(16), os.urandom(64)

h = digest(password_salt, password.encode("utf-16-le"))
for i in range(spin):
    h = digest(struct.pack("<I", i), h)


def block_key(block):
    return digest(h, block)[:32]


encrypted_input = encrypt(block_key(bytes.fromhex("fea7d2763b4b9e79")), password_salt, verifier)
encrypted_value = encrypt(block_key(bytes.fromhex("d7aa0f6d3061344e")), password_salt, digest(verifier))
encrypted_key = encrypt(block_key(bytes.fromhex("146e0be7abacd0d6")), password_salt, package_key)

data = open(plain_path, "rb").read()
package = struct.pack("<Q", len(data))
for n, at in enumerate(range(0, len(data), 4096)):
    iv = digest(key_salt, struct.pack("<I", n))[:16]
    package += encrypt(package_key, iv, pad(data[at:at + 4096]))

mac = hmac.new(hmac_key, package, hashlib.sha512).digest()
hmac_key_enc = encrypt(package_key, digest(key_salt, bytes.fromhex("5fb2ad010cb9e1f6"))[:16], hmac_key)
hmac_value_enc = encrypt(package_key, digest(key_salt, bytes.fromhex("a0677f02b22c8433"))[:16], mac)

mode_name = "ChainingModeCBC" if chaining == "CBC" else "ChainingModeCFB"
description = ('saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" '
               'cipherChaining="%s" hashAlgorithm="SHA512"' % mode_name)
certificate = ('<keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">'
               '<c:encryptedKey encryptedKeyValue="AAAA" x509Certificate="AAAA" certVerifier="AAAA"/>'
               '</keyEncryptor>')
xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
       '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
       'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password" '
       'xmlns:c="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">'
       '<keyData %s saltValue="%s"/>'
       '<dataIntegrity encryptedHmacKey="%s" encryptedHmacValue="%s"/>'
       '<keyEncryptors>%s'
       '<keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
       '<p:encryptedKey spinCount="%d" %s saltValue="%s" encryptedVerifierHashInput="%s" '
       'encryptedVerifierHashValue="%s" encryptedKeyValue="%s"/>'
       '</keyEncryptor></keyEncryptors></encryption>') % (
    description, b64(key_salt), b64(hmac_key_enc), b64(hmac_value_enc),
    certificate if certificate_first else "", spin, description, b64(password_salt),
    b64(encrypted_input), b64(encrypted_value), b64(encrypted_key))

open(info_path, "wb").write(struct.pack("<HHI", 4, 4, 0x40) + xml.encode())
open(package_path, "wb").write(package)
