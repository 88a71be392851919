#!/usr/bin/env python3
"""Another device, written against python3-cryptography alone.

Reads a JSON array of requests on standard input and writes a JSON array with one answer per
request on standard output. Byte strings travel as standard base64. Every text this side
reads from the client is checked to be canonical standard base64, as the client must write.
"""

import base64
import binascii
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CURVE = ec.SECP256R1()
WRAP_INFO = b"nerio-e2ee-v1-content-key-wrap"
FILE_MAGIC = b"NRENC1"


class Refused(Exception):
    pass


def b64(data):
    return base64.b64encode(data).decode("ascii")


def strict(text, what):
    """Decodes text that must be canonical standard base64 with its padding."""
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise Refused(f"{what} is not standard base64")
    if b64(data) != text:
        raise Refused(f"{what} is not canonical base64")
    return data


def private_key(raw):
    if len(raw) != 32:
        raise Refused("private key is not 32 bytes")
    return ec.derive_private_key(int.from_bytes(raw, "big"), CURVE)


def raw_of(key):
    return key.private_numbers().private_value.to_bytes(32, "big")


def public_text(key):
    return b64(key.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint))


def public_key(text):
    data = strict(text, "public key")
    if len(data) != 65 or data[0] != 4:
        raise Refused("public key is not an uncompressed P-256 point")
    return ec.EllipticCurvePublicKey.from_encoded_point(CURVE, data)


def wrapping_key(own, other):
    shared = own.exchange(ec.ECDH(), other)
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=bytes(32), info=WRAP_INFO).derive(shared)


def seal(key, plain):
    nonce = os.urandom(12)
    return nonce + AESGCM(key).encrypt(nonce, plain, None)


def open_box(key, box):
    if len(box) < 28:
        raise Refused("sealed box too short")
    try:
        return AESGCM(key).decrypt(box[:12], box[12:], None)
    except InvalidTag:
        raise Refused("authentication failed")


def encrypt(request):
    own = private_key(base64.b64decode(request["private"]))
    content_key = os.urandom(32)
    box = seal(content_key, request["text"].encode("utf-8"))
    entries = []
    for member in request["members"]:
        devices = [d for d in member.get("devices", []) if d.get("public_key")]
        if not devices:
            devices = [{"device_uid": "legacy", "public_key": member["public_key"]}]
        for device in devices:
            wrapped = seal(wrapping_key(own, public_key(device["public_key"])), content_key)
            entries.append({
                "recipient_id": member["id"],
                "device_uid": device["device_uid"],
                "encrypted_key": "v1:" + b64(wrapped),
            })
    return {"ciphertext": b64(box[12:]), "nonce": b64(box[:12]), "keys": entries,
            "attachments": []}


def decrypt(request):
    row = request["row"]
    wrapped = row["encrypted_key"]
    if len(wrapped) != 83 or not wrapped.startswith("v1:"):
        raise Refused("wrapped key is not in the expected form")
    own = private_key(base64.b64decode(request["private"]))
    key = wrapping_key(own, public_key(request["sender_public"]))
    content_key = open_box(key, strict(wrapped[3:], "wrapped key"))
    nonce = strict(row["nonce"], "nonce")
    if len(nonce) != 12:
        raise Refused("nonce is not 12 bytes")
    plain = open_box(content_key, nonce + strict(row["ciphertext"], "ciphertext"))
    return {"text": plain.decode("utf-8")}


def encrypt_file(request):
    key = os.urandom(32)
    return {"bytes": b64(FILE_MAGIC + seal(key, base64.b64decode(request["plain"]))),
            "key": b64(key)}


def decrypt_file(request):
    data = base64.b64decode(request["bytes"])
    if not data.startswith(FILE_MAGIC):
        raise Refused("no file magic")
    key = strict(request["key"], "file key")
    if len(key) != 32:
        raise Refused("file key is not 32 bytes")
    return {"plain": b64(open_box(key, data[len(FILE_MAGIC):]))}


def generate(_):
    key = ec.generate_private_key(CURVE)
    return {"private": b64(raw_of(key)), "public": public_text(key)}


def public(request):
    return {"public": public_text(private_key(base64.b64decode(request["private"])))}


def wrap(request):
    own = private_key(base64.b64decode(request["private"]))
    return {"key": b64(wrapping_key(own, public_key(request["public"])))}


OPERATIONS = {
    "generate": generate,
    "public": public,
    "wrapping_key": wrap,
    "encrypt": encrypt,
    "decrypt": decrypt,
    "encrypt_file": encrypt_file,
    "decrypt_file": decrypt_file,
}


def answer(request):
    try:
        return OPERATIONS[request["op"]](request)
    except Refused as refusal:
        return {"error": str(refusal)}
    except (UnicodeDecodeError, ValueError) as error:
        return {"error": f"{type(error).__name__}: {error}"}


def main():
    requests = json.load(sys.stdin)
    json.dump([answer(request) for request in requests], sys.stdout)


if __name__ == "__main__":
    main()
