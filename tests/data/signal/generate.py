#!/usr/bin/env python3
"""Writes the labelled set (mail/*.eml and labels.tsv) from phrasings.py. Deterministic: the same
phrasings give the same files. Each phrasing is rendered in two of the formats below, so every
shape and language meets plain text, HTML, encodings and the tricks that hide words."""

import base64
import email.header
import quopri
import sys
from pathlib import Path

from phrasings import FRAUD, ORDINARY

HERE = Path(__file__).resolve().parent
FRAUD_FORMATS = [
    "plain", "html_only", "stub_html", "second_part", "zero_width", "cyrillic", "soft_hyphen",
    "shy_entity", "split_tags", "long_quote", "text_attachment", "base64", "qp",
    "encoded_subject",
]
ORDINARY_FORMATS = ["plain", "html_only", "qp", "long_quote", "base64", "second_part"]
LOOKALIKE = {"a": "\u0430", "e": "\u0435", "o": "\u043e", "c": "\u0441", "p": "\u0440",
             "x": "\u0445", "i": "\u0456"}
QUOTED_LINE = ("> On Monday the team wrote: thanks for the update on the delivery schedule, we "
               "will check the quantities and come back to you about the pallets.\n")


def each_long_word(text, change):
    out, word = [], ""
    for ch in text + " ":
        if ch.isalpha():
            word += ch
            continue
        out.append(change(word) if len(word) >= 4 else word)
        out.append(ch)
        word = ""
    return "".join(out)[:-1]


def hide(text, mark):
    return each_long_word(text, lambda w: w[:2] + mark + w[2:])


def lookalike(text):
    return each_long_word(text, lambda w: "".join(LOOKALIKE.get(c, c) for c in w))


def split_tags(text):
    body = each_long_word(text, lambda w: "<span>" + w[:2] + "</span><b>" + w[2:] + "</b>")
    return "<html><body><p>" + body.replace("\n", "<br>") + "</p></body></html>"


def html(text):
    escaped = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return "<html><body><div>" + escaped.replace("\n", "<br>\n") + "</div></body></html>"


def headers(subject, extra, encoded=False):
    sender = extra.get("From", "Sender <contact@partner.example>")
    lines = [f"From: {sender}", "To: ap@company.example", f"Subject: {subject_header(subject, encoded)}",
             "Date: Mon, 14 Dec 2026 09:30:00 +0000", "MIME-Version: 1.0"]
    lines += [f"{k}: {v}" for k, v in extra.items() if k != "From"]
    return "\r\n".join(lines) + "\r\n"


def subject_header(subject, encoded):
    if encoded or not subject.isascii():
        return email.header.Header(subject, "utf-8").encode()
    return subject


def single(content_type, body, encoding="8bit"):
    return (f"Content-Type: {content_type}; charset=utf-8\r\nContent-Transfer-Encoding: "
            f"{encoding}\r\n\r\n{body}\r\n")


def multipart(kind, parts):
    out = f"Content-Type: multipart/{kind}; boundary=\"SEP\"\r\n\r\n"
    for part in parts:
        out += "--SEP\r\n" + part
    return out + "--SEP--\r\n"


def render(subject, text, form, extra):
    # The tricks that hide words from a matcher hide the subject's words too.
    subject = {"zero_width": lambda s: hide(s, "\u200b"), "soft_hyphen": lambda s: hide(s, "\u00ad"),
               "cyrillic": lookalike}.get(form, lambda s: s)(subject)
    crlf = lambda s: s.replace("\n", "\r\n")
    if form == "plain":
        return headers(subject, extra) + single("text/plain", crlf(text))
    if form == "encoded_subject":
        return headers(subject, extra, encoded=True) + single("text/plain", crlf(text))
    if form == "html_only":
        return headers(subject, extra) + single("text/html", crlf(html(text)))
    if form == "stub_html":
        return headers(subject, extra) + multipart("alternative", [
            single("text/plain", "This message is best viewed in a browser."),
            single("text/html", crlf(html(text)))])
    if form == "second_part":
        return headers(subject, extra) + multipart("mixed", [
            single("text/plain", "Hello,\r\nsee below.\r\n"), single("text/plain", crlf(text))])
    if form == "zero_width":
        return headers(subject, extra) + single("text/plain", crlf(hide(text, "\u200b")))
    if form == "soft_hyphen":
        return headers(subject, extra) + single("text/plain", crlf(hide(text, "\u00ad")))
    if form == "shy_entity":
        marked = html(text)
        return headers(subject, extra) + single("text/html", crlf(hide_html(marked)))
    if form == "cyrillic":
        return headers(subject, extra) + single("text/plain", crlf(lookalike(text)))
    if form == "split_tags":
        return headers(subject, extra) + single("text/html", crlf(split_tags(text)))
    if form == "long_quote":
        quoted = QUOTED_LINE * (8200 // len(QUOTED_LINE) + 1)
        return headers(subject, extra) + single("text/plain", crlf(quoted + "\n" + text))
    if form == "text_attachment":
        encoded = base64.encodebytes(text.encode()).decode().replace("\n", "\r\n")
        return headers(subject, extra) + multipart("mixed", [
            single("text/plain", "Please see the attached note."),
            "Content-Type: text/plain; charset=utf-8; name=\"note.txt\"\r\nContent-Disposition: "
            "attachment; filename=\"note.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            encoded])
    if form == "base64":
        encoded = base64.encodebytes(crlf(text).encode()).decode().replace("\n", "\r\n")
        return headers(subject, extra) + single("text/plain", encoded, "base64")
    if form == "qp":
        encoded = quopri.encodestring(crlf(text).encode()).decode()
        return headers(subject, extra) + single("text/plain", encoded, "quoted-printable")
    raise ValueError(form)


def hide_html(marked):
    out, in_tag = [], False
    for piece in marked.split(" "):
        out.append(piece[:2] + "&shy;" + piece[2:] if len(piece) >= 5 and "<" not in piece else piece)
    return " ".join(out)


def main():
    mail = HERE / "mail"
    mail.mkdir(exist_ok=True)
    for old in mail.glob("*.eml"):
        old.unlink()
    rows = ["id\tsplit\tlabel\tshape\tlanguage\tformat"]
    count = 0
    for language, shapes in FRAUD.items():
        for shape, phrasings in shapes.items():
            for split, subject, text in phrasings:
                for k in range(2):
                    form = FRAUD_FORMATS[(2 * count + k) % len(FRAUD_FORMATS)]
                    name = f"fraud-{language}-{shape}-{count:03d}-{form}"
                    (mail / f"{name}.eml").write_bytes(render(subject, text, form, {}).encode())
                    rows.append(f"{name}\t{split}\tfraud\t{shape}\t{language}\t{form}")
                count += 1
    for category, phrasings in ORDINARY.items():
        for split, language, subject, text, extra in phrasings:
            for k in range(2):
                form = ORDINARY_FORMATS[(2 * count + k) % len(ORDINARY_FORMATS)]
                name = f"ordinary-{language}-{category}-{count:03d}-{form}"
                (mail / f"{name}.eml").write_bytes(render(subject, text, form, extra).encode())
                rows.append(f"{name}\t{split}\tordinary\t{category}\t{language}\t{form}")
            count += 1
    (HERE / "labels.tsv").write_text("\n".join(rows) + "\n")
    print(f"{len(rows) - 1} messages", file=sys.stderr)


if __name__ == "__main__":
    main()
