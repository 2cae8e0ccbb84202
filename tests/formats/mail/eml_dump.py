#!/usr/bin/python3
"""Parses an Internet message with python's email package (default policy)
and prints what the mail tests compare, as JSON: subject, the addresses of
To, the text bodies by type, the attachments (name, hex of the bytes) and
every defect the parser found in the headers and parts.

  eml_dump.py FILE
"""
import email
import email.policy
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    defects = [repr(d) for d in message.defects]
    bodies, attachments = {}, []
    for part in message.walk():
        defects += [repr(d) for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        if part.get_content_disposition() == "attachment":
            attachments.append({"name": part.get_filename() or "", "hex": data.hex()})
        elif part.get_content_maintype() == "text":
            bodies.setdefault(part.get_content_type(), part.get_content())
        else:
            bodies.setdefault(part.get_content_type(), data.decode("latin-1"))
    to = message["to"]
    result = {
        "subject": str(message["subject"] or ""),
        "to": [a.addr_spec for a in to.addresses] if to is not None else [],
        "bodies": bodies,
        "attachments": attachments,
        "defects": defects,
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
