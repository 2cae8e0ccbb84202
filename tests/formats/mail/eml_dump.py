#!/usr/bin/python3
"""Parses an Internet message with python's email package (default policy)
and prints what the mail tests compare, as JSON: subject, the addresses of
From and To, the date (seconds since 1970), the content type of the message
and of every part, the text bodies by type, the attachments (name, type, hex
of the bytes) and every defect the parser found in the headers and parts.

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
    bodies, attachments, types = {}, [], []
    for part in message.walk():
        types.append(part.get_content_type())
        defects += [repr(d) for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        if part.get_content_disposition() == "attachment":
            attachments.append({"name": part.get_filename() or "", "type": part.get_content_type(),
                                "hex": data.hex()})
        elif part.get_content_maintype() == "text":
            bodies.setdefault(part.get_content_type(), part.get_content())
        else:
            bodies.setdefault(part.get_content_type(), data.decode("latin-1"))
    to, sender, date = message["to"], message["from"], message["date"]
    result = {
        "subject": str(message["subject"] or ""),
        "from": [a.addr_spec for a in sender.addresses] if sender is not None else [],
        "to": [a.addr_spec for a in to.addresses] if to is not None else [],
        "date": date.datetime.timestamp() if date is not None and date.datetime else None,
        "types": types,
        "bodies": bodies,
        "attachments": attachments,
        "defects": defects,
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
