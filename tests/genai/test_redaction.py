"""Keys echoed by a provider in altered forms never come back in our errors: a provider's text
that shows a key in any decoded form is withheld, and ordinary texts come back unchanged. The
judge of the older forms decodes what it sees (escapes and HTML references read, layer after
layer, NFKC, blanks dropped; base64 and hex decoded at every offset; punctuation dropped; the
values of JSON fields joined) and looks for any 8 consecutive characters of the key, in any
letter case."""

import base64
import html
import json
import random
import re
import string
import unicodedata
import urllib.parse

import pytest

from zemra.genai import _method_base as base
from zemra.genai import zemra_standard

from drafts import GOOD_MODEL, reply
from fake_llm import GEMINI_KEY, OPENAI_KEY

# A key as OpenAI issues them: a prefix every project key shares, then 96 random characters.
_DRAW = random.Random(104)
PROJECT_KEY = "sk-proj-" + "".join(_DRAW.choice(string.ascii_letters + string.digits + "-_") for _ in range(96))
WITHHELD = "message was withheld because it may echo the API key"

BLANKS = "\u200b\u200c\u200d\u2060\ufeff\u00ad"


def own(key):
    """The key without the beginning every key of its provider shares: that shows nobody's key."""
    for prefix in ("sk-proj-", "sk-", "AIza"):
        if key.startswith(prefix):
            return key[len(prefix):]
    return key


def runs(key, n=8):
    key = own(key)
    return {key[i:i + n].lower() for i in range(len(key) - n + 1)}


def unescaped(text):
    for _ in range(4):
        before = text
        text = re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), text)
        text = re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)
        text = html.unescape(urllib.parse.unquote(text.replace("\\\\", "\\")))
        if text == before:
            break
    return re.sub(r"[\s" + BLANKS + "]", "", unicodedata.normalize("NFKC", text))


def alphanumeric(text):
    return re.sub(r"[^0-9A-Za-z]", "", text)


def json_values(text):
    """The string values of the JSON fields in `text`, joined."""
    return "".join(re.findall(r':\s*"([^"]*)"', text))


def decodings(text):
    """Every reading of the base64 and hex words of `text` as bytes."""
    for word in re.findall(r"[A-Za-z0-9+/_-]{8,}", text):
        for start in range(4):
            chunk = word[start:]
            chunk = chunk[:len(chunk) // 4 * 4].replace("-", "+").replace("_", "/")
            yield base64.b64decode(chunk)
    for word in re.findall(r"[0-9a-fA-F]{16,}", text):
        for start in range(2):
            chunk = word[start:]
            yield bytes.fromhex(chunk[:len(chunk) // 2 * 2])


def shows(text, key):
    windows = runs(key)
    views = (text, unescaped(text), json_values(unescaped(text)))
    if any(p in view.lower() for view in views for p in windows):
        return True
    if any(p in alphanumeric(unescaped(text)).lower() for p in runs(alphanumeric(key))):
        return True
    return any(p.encode() in raw.lower() for raw in decodings(text) for p in windows)


def b64(s, alphabet=base64.b64encode):
    return alphabet(s.encode()).decode()


def percent(s):
    return "".join(f"%{b:02X}" for b in s.encode())


def split(key, at, sep):
    return key[:at] + sep + key[at:]


FORMS = [
    ("space", lambda k: split(k, 10, " ")),
    ("space near the start", lambda k: split(k, 3, " ")),
    ("space near the end", lambda k: split(k, len(k) - 4, " ")),
    ("newline", lambda k: split(k, 15, "\n")),
    ("two spaces", lambda k: split(split(k, 20, " "), 9, " ")),
    ("zero-width space", lambda k: split(k, 12, "\u200b")),
    ("zero-width every few", lambda k: "\u200b".join(k[i:i + 3] for i in range(0, len(k), 3))),
    ("soft hyphen and joiner", lambda k: split(split(k, 18, "\u2060"), 6, "\u00ad")),
    ("upper case", lambda k: k.upper()),
    ("swapped case", lambda k: k.swapcase()),
    ("\\u002d escapes", lambda k: k.replace("-", "\\u002d")),
    ("every character \\u-escaped", lambda k: "".join(f"\\u{ord(c):04x}" for c in k)),
    ("percent-encoded", lambda k: percent(k)),
    ("percent-encoded by quote", lambda k: urllib.parse.quote(k, safe="")),
    ("hex", lambda k: k.encode().hex()),
    ("HEX", lambda k: k.encode().hex().upper()),
    ("base64", lambda k: b64(k)),
    ("base64url", lambda k: b64(k, base64.urlsafe_b64encode)),
    ("base64 split in lines", lambda k: split(b64("Bearer " + k), 20, "\n")),
    ("Bearer base64", lambda k: "Authorization: Bearer " + b64("Bearer " + k)),
    ("Bearer base64url", lambda k: b64("Bearer " + k, base64.urlsafe_b64encode)),
    ("Bearer hex", lambda k: ("Bearer " + k).encode().hex()),
    ("Bearer percent", lambda k: urllib.parse.quote("Bearer " + k, safe="")),
    ("user:key base64, 1-char user", lambda k: "Basic " + b64("u:" + k)),
    ("user:key base64, 2-char user", lambda k: "Basic " + b64("us:" + k)),
    ("user:key base64, 3-char user", lambda k: "Basic " + b64("usr:" + k)),
    ("user:key base64url", lambda k: b64("admin:" + k, base64.urlsafe_b64encode)),
    ("user:key hex", lambda k: ("user:" + k).encode().hex()),
    ("user:key percent", lambda k: percent("user:" + k)),
    ("truncated base64", lambda k: b64("user:" + k)[:32] + "..."),
    ("8 characters alone", lambda k: "..." + k[9:17] + "..."),
    ("HTML decimal references", lambda k: "".join(f"&#{ord(c)};" for c in k)),
    ("HTML hex references", lambda k: "".join(f"&#x{ord(c):x};" for c in k)),
    ("HTML references without semicolons", lambda k: "".join(f"&#{ord(c)}" for c in k)),
    ("HTML references escaped again", lambda k: "".join(f"&amp;#{ord(c)};" for c in k)),
    ("fullwidth", lambda k: fullwidth(k)),
    ("fullwidth as HTML references", lambda k: "".join(f"&#x{ord(c):x};" for c in fullwidth(k))),
    ("fullwidth percent-encoded", lambda k: urllib.parse.quote(fullwidth(k), safe="")),
    ("mathematical letters", lambda k: "".join(bold(c) for c in k)),
    ("dots between", lambda k: ".".join(k)),
    ("9 characters with dots between", lambda k: "..." + ".".join(k[8:17]) + "..."),
    ("separators of 4", lambda k: " - | ".join(k)),
    ("underscores between", lambda k: "_".join(k)),
    ("upper case, hyphens inserted", lambda k: "-".join(k.upper()[i:i + 4] for i in range(0, len(k), 4))),
    ("chunks of 7 joined by commas", lambda k: ", ".join(k[i:i + 7] for i in range(0, len(k), 7))),
    ("Python list in a traceback", lambda k: traceback(repr(list(k)))),
    ("Python tuple in a traceback", lambda k: traceback(repr(tuple(k)))),
    ("JSON fields of 6", lambda k: json_fields(k, 6)),
    ("JSON fields of 7, spaced", lambda k: json_fields(k, 7, indent=2)),
    ("double percent-encoding", lambda k: "".join(f"%25{b:02X}" for b in k.encode())),
    ("double \\u-escapes", lambda k: "".join(f"\\\\u{ord(c):04x}" for c in k)),
]


def fullwidth(text):
    return "".join(chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in text)


def bold(c):
    if c.isdigit():
        return chr(0x1D7CE + int(c))
    if c.isalpha():
        return chr((0x1D400 if c.isupper() else 0x1D41A) + ord(c.lower()) - ord("a"))
    return c


def traceback(shown):
    return ('Traceback (most recent call last):\n  File "client.py", line 12, in send\n'
            f"ValueError: bad key {shown}")


def json_fields(key, size, indent=None):
    return json.dumps({f"part{i}": key[i * size:(i + 1) * size] for i in range((len(key) + size - 1) // size)},
                      indent=indent)


def provider_error(tmp_path, message, provider="openai"):
    with pytest.raises(base.GenAIError) as info:
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                        llm_provider=provider, model_name="m1")
    return str(info.value)


def chars_joined(sep):
    return lambda k: sep.join(k)


# Forms a proxy or a client library may echo besides those above: the key in pieces of 3 to 5
# placed in separate fields, its character codes in lists and dumps, other escapes, and
# invisible characters between all its characters.
MORE_FORMS = [
    ("JSON array of one-character objects", lambda k: json.dumps([{"c": c} for c in k])),
    ("one-character objects as Python prints them", lambda k: repr([{"c": c} for c in k])),
    ("one-character objects in a JSON string field", lambda k: json.dumps({"detail": json.dumps([{"c": c} for c in k])})),
    ("JSON fields of 2", lambda k: json_fields(k, 2)),
    ("JSON fields of 3", lambda k: json_fields(k, 3)),
    ("JSON fields of 4", lambda k: json_fields(k, 4)),
    ("JSON fields of 5, spaced", lambda k: json_fields(k, 5, indent=1)),
    ("URL query parameters", lambda k: "GET /v1?" + "&".join(f"p{i}={urllib.parse.quote(k[i:i + 4])}"
                                                            for i in range(0, len(k), 4))),
    ("hex dump 0x73 0x6b", lambda k: " ".join(f"0x{b:02x}" for b in k.encode())),
    ("hex dump 73-6B-2D", lambda k: "-".join(f"{b:02X}" for b in k.encode())),
    ("JSON array of codes", lambda k: json.dumps({"key": [ord(c) for c in k]})),
    ("C array of codes", lambda k: "unsigned char key[] = {" + ", ".join(f"0x{b:02x}" for b in k.encode()) + "};"),
    ("traceback local of the key's bytes", lambda k: traceback("") + f"\n    key_bytes = {list(k.encode())!r}"),
    ("\\U00000073 escapes", lambda k: "".join(f"\\U{ord(c):08x}" for c in k)),
    ("\\u{73} escapes", lambda k: "".join(f"\\u{{{ord(c):x}}}" for c in k)),
    ("CSS escapes", lambda k: "".join(f"\\{ord(c):x} " for c in k)),
    ("%u0073 escapes", lambda k: "".join(f"%u{ord(c):04x}" for c in k)),
    ("zero-padded references", lambda k: "".join(f"&#{ord(c):09d};" for c in k)),
    ("function application between", chars_joined("\u2061")),
    ("invisible times between", chars_joined("\u2062")),
    ("invisible separator between", chars_joined("\u2063")),
    ("invisible plus between", chars_joined("\u2064")),
    ("grapheme joiner between", chars_joined("\u034f")),
]

KEYS = [(OPENAI_KEY, "openai"), (GEMINI_KEY, "openai"), (GEMINI_KEY, "google"), (PROJECT_KEY, "openai")]
KEY_IDS = ["openai", "gemini key", "gemini", "project key"]


def use_key(monkeypatch, key):
    if key == PROJECT_KEY:
        monkeypatch.setenv("OPENAI_API_KEY", PROJECT_KEY)


def assert_withheld(text, key):
    # the status, the provider's error type and why: nothing of the provider's text
    assert WITHHELD in text and "(HTTP 400)" in text and "Error" in text, text
    assert "credentials" not in text and not shows(text, key), text


@pytest.mark.parametrize("form", [f for _, f in FORMS], ids=[name for name, _ in FORMS])
@pytest.mark.parametrize("key, provider", KEYS, ids=KEY_IDS)
def test_an_echoed_key_shows_in_no_form(fake_llm, tmp_path, monkeypatch, key, provider, form):
    use_key(monkeypatch, key)
    echoed = form(key)
    assert shows(echoed, key)  # the judge sees the leak the provider made
    fake_llm.fail(400, f"Invalid credentials: {echoed} (see the docs)")
    assert_withheld(provider_error(tmp_path, echoed, provider), key)


@pytest.mark.parametrize("form", [f for _, f in MORE_FORMS], ids=[name for name, _ in MORE_FORMS])
@pytest.mark.parametrize("key, provider", KEYS, ids=KEY_IDS)
def test_a_key_in_pieces_codes_or_other_escapes_is_withheld(fake_llm, tmp_path, monkeypatch, key, provider, form):
    use_key(monkeypatch, key)
    fake_llm.fail(400, f"Invalid credentials: {form(key)} (see the docs)")
    assert_withheld(provider_error(tmp_path, "", provider), key)


def test_text_without_the_key_is_kept(fake_llm, tmp_path):
    # Words, another key, base64 and hex of other text, and runs of the key shorter than 8
    # (also in hex: a number in a model may well look like 7 characters of it).
    other = "sk-other-9876543210fedcba"
    message = (f"Invalid model {other} for {b64('Bearer ' + other)} / {other.encode().hex()} "
               f"near {OPENAI_KEY[:7]} and {OPENAI_KEY[-7:].upper()} in quota%20exceeded, "
               f"x = {OPENAI_KEY[15:22].encode().hex()};")
    fake_llm.fail(400, message)
    assert message in provider_error(tmp_path, message)


ORDINARY = [
    "data a = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]; b = ('a', 'b', 'c', 'd', 'e', 'f'); version 0.1.2.3.4.5.6.7",
    "x-0-1-2-3-4-5-6-7-8-9 and 0_1_2_3_4_5_6_7_8_9, s.k. fake, open AI",
    "int c[1..10] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]; abc = 3; key: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9",
    "&amp; &lt;b&gt; &#169; &#x263A; \uff21\uff22 \uff43 %2520 %25 done; ＡＢＣ ｆａｋｅ 𝐎𝐊",
    '{"error": {"code": 400, "message": "quota exceeded", "status": "INVALID_ARGUMENT", "detail": "sk-fa"}}',
    f"pieces out of order: {OPENAI_KEY[9:16]} then {OPENAI_KEY[2:9]}",
    f"one piece and a short one: {PROJECT_KEY[20:27]} and {PROJECT_KEY[40:42]}",
    "Rate limit reached for gpt-4o in organization org-Xq3fL9 on tokens per min (TPM): Limit 30000, "
    "Used 29415, Requested 1200. Please try again in 1.23s.",
    "request id req_7d0c4e2a9b8f41e6a3c5d7e9f1a2b3c4; trace 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
    "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 does not match the upload",
    "Invalid image: data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
    "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
    "SyntaxError in tool code: def f(xs):\n    return [ord(c) - 48 for c in xs if c.isdigit()]",
    "bad logit_bias {'50256': -100, '198': 10, '628': 5, '13': -3, '11': 2, '262': 1}",
    "Your key must begin with sk-proj- or sk-, and Google's with AIza; see the docs",
    # JSON documents whose values, joined, are words: one character or two per field
    '[{"c": "q"}, {"c": "u"}, {"c": "o"}, {"c": "t"}, {"c": "a"}] {\'error\': {\'message\': "it\'s over", '
    '\'parts\': [{"p": "ab"}, {"p": "cd"}, {"p": "ef"}, {"p": "01"}, {"p": "23"}, {"p": "45"}]}}',
]


@pytest.mark.parametrize("message", ORDINARY)
@pytest.mark.parametrize("key", [OPENAI_KEY, PROJECT_KEY], ids=["test key", "project key"])
def test_ordinary_text_is_relayed_unchanged(fake_llm, tmp_path, monkeypatch, key, message):
    # Lists of numbers, references and wide letters of other text, pieces of a key out of order
    # or too few, request ids, hashes, images, code, the prefix every key shares named on its
    # own: none of it shows a key.
    use_key(monkeypatch, key)
    fake_llm.fail(400, message)
    assert message.replace("\n", " ") in provider_error(tmp_path, message)


@pytest.mark.parametrize("message", [
    # in order, whatever stands between: the old fields, a gap in the key, two pieces of 6
    f'{{"first": "{OPENAI_KEY[:6]}", "later": "{OPENAI_KEY[8:14]}", "last": "{OPENAI_KEY[-12:-6]}"}}',
    f"one in {GEMINI_KEY[4:10]} {GEMINI_KEY[11:17]}",
    f"a={PROJECT_KEY[10:13]}&b={PROJECT_KEY[20:23]}&c={PROJECT_KEY[30:33]}&d={PROJECT_KEY[40:43]}",
    f"{PROJECT_KEY[50:54]} x {PROJECT_KEY[60:64]} y {PROJECT_KEY[70:74]}",
])
def test_more_than_11_characters_of_a_key_in_order_in_pieces_of_3_are_withheld(fake_llm, tmp_path, monkeypatch,
                                                                               message):
    monkeypatch.setenv("GOOGLE_API_KEY", PROJECT_KEY)
    fake_llm.fail(400, "Invalid credentials: " + message)
    assert WITHHELD in provider_error(tmp_path, message)


@pytest.mark.parametrize("key, echoed, kept", [
    ("abc1234", "the key ABC1234 is wrong", "message was withheld because it may echo the API key"),
    ("abc1234", "abc123 and bc1234 stay", "abc123 and bc1234 stay"),
    ("abcde", "abcde is too short to mask", "abcde is too short to mask"),
])
def test_short_keys_are_masked_only_whole(fake_llm, tmp_path, monkeypatch, key, echoed, kept):
    monkeypatch.setenv("OPENAI_API_KEY", key)
    fake_llm.fail(400, echoed)
    assert provider_error(tmp_path, echoed).endswith(kept)


def test_a_key_echoed_one_character_per_field_is_masked_in_a_written_draft(fake_llm, tmp_path):
    echoed = json.dumps([{"c": c} for c in OPENAI_KEY])
    fake_llm.reply(reply(f"// the provider said: {echoed}\n" + GOOD_MODEL))
    zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"))
    written = (tmp_path / "a.mod").read_text(encoding="utf-8")
    assert "[redacted]" in written and not shows(written, OPENAI_KEY), written
    assert written.endswith(GOOD_MODEL)
