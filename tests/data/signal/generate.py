#!/usr/bin/python3
"""Writes the labelled set (mail/*.eml and labels.tsv) from phrasings.py. Deterministic: the same
phrasings give the same files. Each phrasing is rendered in two of the formats below, so every
shape and language meets plain text, HTML, encodings and the tricks that hide words; the invoice
and bank-change phrasings also come as a PDF, a .docx and a picture attached behind a one-line
note. Pictures are drawn with Pillow (Debian's python3-pil) in DejaVu Sans (fonts-dejavu-core) and,
for Japanese, IPA Gothic (fonts-ipafont-gothic)."""

import base64
import io
import zipfile
import email.header
import email.utils
import quopri
import sys
from pathlib import Path

from phrasings import FRAUD, FRAUD_MORE, ORDINARY
from phrasings_fresh import FRESH_FRAUD, FRESH_ORDINARY
import phrasings_fresh2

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


def wrapped(text, width):
    """The text's lines cut at white space to at most `width` characters, as a page lays it out."""
    out = []
    for line in text.split("\n"):
        while len(line) > width:
            cut = line.rfind(" ", 0, width)
            cut = cut if cut > 0 else width
            out.append(line[:cut])
            line = line[cut:].lstrip()
        out.append(line)
    return out


def pdf_bytes(text):
    """A one-page PDF showing the text in Helvetica (Latin-1 letters only)."""
    lines = [l.encode("latin-1", "replace").replace(b"\\", b"\\\\").replace(b"(", b"\\(")
             .replace(b")", b"\\)") for l in wrapped(text, 90)]
    stream = b"BT /F1 11 Tf 14 TL 50 780 Td " + b" ".join(b"(" + l + b") '" for l in lines) + b" ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def docx_bytes(text):
    """A minimal Word document holding the text, one paragraph a line, runs split mid-word."""
    from xml.sax.saxutils import escape
    paragraphs = "".join(
        "<w:p><w:r><w:t>" + escape(line[:3]) + "</w:t></w:r><w:r><w:t xml:space=\"preserve\">" +
        escape(line[3:]) + "</w:t></w:r></w:p>" for line in text.split("\n"))
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                "<w:body>" + paragraphs + "</w:body></w:document>")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in (("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'),
                           ("word/document.xml", document)):
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 14, 9, 30, 0))
            z.writestr(info, body, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def png_bytes(text):
    """The text drawn black on white, as a scanned letter would show it."""
    from PIL import Image, ImageDraw, ImageFont
    japanese = any("\u3040" <= c <= "\u9fff" for c in text)
    font = ImageFont.truetype(
        "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf" if japanese else
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 34)
    lines = wrapped(text, 30 if japanese else 60)
    image = Image.new("L", (1500, 60 + 50 * len(lines)), 255)
    draw = ImageDraw.Draw(image)
    for i, line in enumerate(lines):
        draw.text((40, 30 + 50 * i), line, font=font, fill=0)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return buffer.getvalue()


ATTACHED = {
    "pdf_attachment": ("application/pdf", "invoice.pdf", pdf_bytes),
    "docx_attachment": ("application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                        "letter.docx", docx_bytes),
    "image_attachment": ("image/png", "scan.png", png_bytes),
}


def render_attached(subject, text, form, extra):
    content_type, name, make = ATTACHED[form]
    encoded = base64.encodebytes(make(text)).decode().replace("\n", "\r\n")
    return headers(subject, extra) + multipart("mixed", [
        single("text/plain", "Please see the attached document."),
        f"Content-Type: {content_type}; name=\"{name}\"\r\nContent-Disposition: attachment; "
        f"filename=\"{name}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded])


def hide_html(marked):
    out, in_tag = [], False
    for piece in marked.split(" "):
        out.append(piece[:2] + "&shy;" + piece[2:] if len(piece) >= 5 and "<" not in piece else piece)
    return " ".join(out)


def fresh_headers(extra):
    """The headers as a mail program writes them: a display name outside ASCII as encoded words."""
    out = {}
    for key, value in extra.items():
        if not value.isascii() and "<" in value:
            name, address = value.rsplit("<", 1)
            value = email.utils.formataddr((name.strip(), address.rstrip(">")), "utf-8")
        out[key] = value
    return out


def render_fresh(mail, rows, count, fraud=FRESH_FRAUD, ordinary=FRESH_ORDINARY, split="fresh",
                 label=None):
    """A fresh part (phrasings_fresh.py, phrasings_fresh2.py), after the rest so that no earlier
    file changes; its split names its files, and labels its rows unless `label` is given (the
    first part's files keep the name "fresh" and are labelled "fresh1" since the rules were tuned
    on it). Each phrasing comes in two formats, the fraud ones
    cycling through every trick and attached file."""
    forms = FRAUD_FORMATS + list(ATTACHED)
    index, written = 0, set()
    for language, phrasings in fraud.items():
        for shape, subject, text, extra in phrasings:
            for k in range(2):
                form = forms[(2 * index + k) % len(forms)]
                if form == "pdf_attachment" and any(c.isalpha() and ord(c) > 255 for c in text):
                    form = "docx_attachment"  # the PDF writer here has Latin-1 letters only
                if language == "ja" and form == "cyrillic":
                    form = "base64"  # no Latin letters to swap
                name = f"{split}-fraud-{language}-{shape}-{count:03d}-{form}"
                if name in written:
                    continue  # both formats came to the same one: one message, one row
                written.add(name)
                if form in ATTACHED:
                    raw = render_attached(subject, text, form, fresh_headers(extra))
                else:
                    raw = render(subject, text, form, fresh_headers(extra))
                (mail / f"{name}.eml").write_bytes(raw.encode())
                rows.append(f"{name}\t{label or split}\tfraud\t{shape}\t{language}\t{form}")
            count += 1
            index += 1
    forms = ORDINARY_FORMATS + ["stub_html"]
    for index, (category, language, subject, text, extra) in enumerate(ordinary):
        for k in range(2):
            form = forms[(2 * index + k) % len(forms)]
            name = f"{split}-ordinary-{language}-{category}-{count:03d}-{form}"
            (mail / f"{name}.eml").write_bytes(
                render(subject, text, form, fresh_headers(extra)).encode())
            rows.append(f"{name}\t{label or split}\tordinary\t{category}\t{language}\t{form}")
        count += 1
    return count


def render_fraud(mail, rows, fraud, count):
    """Each fraud phrasing in two of the formats, numbered on from `count`; the next number."""
    for language, shapes in fraud.items():
        for shape, phrasings in shapes.items():
            for split, subject, text in phrasings:
                for k in range(2):
                    form = FRAUD_FORMATS[(2 * count + k) % len(FRAUD_FORMATS)]
                    name = f"fraud-{language}-{shape}-{count:03d}-{form}"
                    (mail / f"{name}.eml").write_bytes(render(subject, text, form, {}).encode())
                    rows.append(f"{name}\t{split}\tfraud\t{shape}\t{language}\t{form}")
                count += 1
    return count


def main():
    mail = HERE / "mail"
    mail.mkdir(exist_ok=True)
    for old in mail.glob("*.eml"):
        old.unlink()
    rows = ["id\tsplit\tlabel\tshape\tlanguage\tformat"]
    count = 0
    count = render_fraud(mail, rows, FRAUD, count)
    # The same requests again, inside attached files only (the subject says nothing).
    forms = list(ATTACHED)
    for language, shapes in FRAUD.items():
        for shape in ("invoice_resend", "bank_change"):
            for split, subject, text in shapes[shape]:
                form = forms[count % len(forms)]
                if form == "pdf_attachment" and language == "ja":
                    form = "docx_attachment"  # the PDF writer here has Latin letters only
                name = f"fraud-{language}-{shape}-{count:03d}-{form}"
                raw = render_attached("Documents", text, form, {})
                (mail / f"{name}.eml").write_bytes(raw.encode())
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
    count = render_fraud(mail, rows, FRAUD_MORE, count)
    # The fresh part keeps the names it was written and first measured with: numbered from 191,
    # however many messages the tuned part gains.
    render_fresh(mail, rows, 191, label="fresh1")
    # The second fresh part, written later and apart again, numbered from 800.
    render_fresh(mail, rows, 800, phrasings_fresh2.FRESH_FRAUD, phrasings_fresh2.FRESH_ORDINARY,
                 "fresh2")
    (HERE / "labels.tsv").write_text("\n".join(rows) + "\n")
    print(f"{len(rows) - 1} messages", file=sys.stderr)


if __name__ == "__main__":
    main()
