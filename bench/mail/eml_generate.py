#!/usr/bin/python3
"""The reference for writing an Internet message: python's email package
builds a message with a plain and an HTML body and every file of a folder as
an attachment, and its generator writes it.

  eml_generate.py DIR OUT
"""
import email.generator
import email.message
import email.policy
import os
import sys


def main():
    folder, out = sys.argv[1], sys.argv[2]
    message = email.message.EmailMessage(policy=email.policy.default)
    message["Subject"] = "Big message"
    message["From"] = "Sender Person <sender@example.org>"
    message["To"] = "Ann One <ann@example.org>"
    message.set_content("Plain body text.\n")
    message.add_alternative("<html><body><p>Rich</p></body></html>\n", subtype="html")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            message.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename=name)
    with open(out, "wb") as f:
        email.generator.BytesGenerator(f, policy=email.policy.default).flatten(message)


if __name__ == "__main__":
    main()
