#!/usr/bin/python3
"""Reads mail files as python3's email package does (the default policy) and prints, as one JSON
list, for each file: the defects the parser found in the message, its parts and their headers,
the decoded Subject, the mailboxes of From, To and Reply-To as [display name, address], and for
every leaf part its content type, file name (Content-Disposition), name (Content-Type) and
Content-ID.

Arguments: files, each preceded by "--utf8" when its envelope carried SMTPUTF8 (then the file is
read as UTF-8 text, as RFC 6532 has it; otherwise as bytes, where a byte beyond ASCII in a header
is itself a defect).

One mend of python's own parser is made (see below, CPython gh-128110). Besides the parser's
own defects it reports lines longer than 998 characters (LongLine) and
header lines with an encoded word longer than 76 characters (LongEncodedLine).
"""
import email
import email._header_value_parser as parser
import email.policy
import json
import sys

# Python 3.11 keeps the blank between two adjacent encoded words of a display name, which RFC
# 2047 (section 6.2) has ignored: "=?utf-8?b?R3LDvA==?= =?utf-8?b?w59l?=" reads "Grü ße" instead
# of "Grüße" (CPython gh-128110, mended upstream in get_atom). The same mend here, so that the
# reader reads what the RFC says: the blank after an encoded word that another follows is no text.
_get_atom = parser.get_atom


def _get_atom_mended(value):
    atom, rest = _get_atom(value)
    if (len(atom) >= 2 and atom[-1].token_type == "cfws" and not str(atom[-1]).strip()
            and atom[-2].token_type == "encoded-word" and rest.startswith("=?")):
        atom[-1] = parser.EWWhiteSpaceTerminal(str(atom[-1]), "fws")
    return atom, rest


parser.get_atom = _get_atom_mended


def line_defects(raw, message):
    out = ["LongLine"] * sum(1 for line in raw.split(b"\r\n") if len(line) > 998)
    for part in message.walk():
        for name, value in part.raw_items():
            for line in (name + ": " + value.lstrip(" \t")).splitlines():
                if "=?" in line and len(line) > 76:
                    out.append("LongEncodedLine: " + name)
    return out


def mailboxes(message, name):
    value = message[name]
    if value is None:
        return []
    try:
        return [[a.display_name, a.addr_spec] for a in value.addresses]
    except AttributeError:
        return [["?", str(value)]]


def read(path, utf8):
    raw = open(path, "rb").read()
    if utf8:
        m = email.message_from_string(raw.decode("utf-8"), policy=email.policy.default)
    else:
        m = email.message_from_bytes(raw, policy=email.policy.default)
    defects = line_defects(raw, m)
    parts = []
    for part in m.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += [name + ": " + type(d).__name__ for d in getattr(value, "defects", ())]
        if part.is_multipart():
            continue
        ctype = part["Content-Type"]
        parts.append({
            "type": part.get_content_type(),
            "filename": part.get_filename() if part["Content-Disposition"] is not None else None,
            "name": ctype.params.get("name") if ctype is not None else None,
            "cid": str(part["Content-ID"]) if part["Content-ID"] is not None else None,
        })
    return {
        "reader": "python",
        "file": path,
        "defects": defects,
        "subject": str(m["Subject"]) if m["Subject"] is not None else None,
        "from": mailboxes(m, "From"),
        "to": mailboxes(m, "To"),
        "reply_to": mailboxes(m, "Reply-To"),
        "parts": parts,
    }


def main():
    out = []
    utf8 = False
    for arg in sys.argv[1:]:
        if arg == "--utf8":
            utf8 = True
            continue
        try:
            out.append(read(arg, utf8))
        except Exception as e:  # a mail the reader cannot take at all
            out.append({"reader": "python", "file": arg, "defects": ["Unreadable: %r" % e]})
        utf8 = False
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
