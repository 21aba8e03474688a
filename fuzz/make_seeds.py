#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ from the cases of the test tables.

The layout of each seed follows its target: byte_range, preconditions and
reply_body read some values from the end of the input (FuzzedDataProvider)."""
import gzip
import hashlib
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, seeds):
    folder = root / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for seed in seeds:
        if isinstance(seed, str):
            seed = seed.encode("latin-1")
        (folder / hashlib.sha1(seed).hexdigest()[:16]).write_bytes(seed)


HOST = "Host: 127.0.0.1:18767\r\n"
write("request_head", [
    "GET /__lumvera HTTP/1.1\r\n" + HOST + "\r\n",
    "HEAD /__lumvera?x=1 HTTP/1.1\r\n" + HOST + "\r\n",
    "GET /%5F%5Flumvera HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
    "OPTIONS * HTTP/1.1\r\n" + HOST + "\r\n",
    "GET * HTTP/1.1\r\n" + HOST + "\r\n",
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
    "CONNECT 127.0.0.1:18767 HTTP/1.1\r\n\r\n",
    "GET / HTTP/1.1\r\n\r\n",
    "GET / HTTP/2.0\r\n" + HOST + "\r\n",
    "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
    "GET / HTTP/1.1\r\n" + HOST + "Bad Name: x\r\n\r\n",
    "GET / HTTP/1.1\r\n" + HOST + "X: a\x01b\r\n\r\n",
    "POST / HTTP/1.1\r\n" + HOST + "Transfer-Encoding: gzip\r\n\r\n",
    "POST /up HTTP/1.1\r\n" + HOST + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "POST /up HTTP/1.1\r\n" + HOST + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
    "GET /a HTTP/1.1\r\n" + HOST + "\r\nGET /b HTTP/1.1\r\n" + HOST + "\r\n",
    "\r\n\r\nGET /x HTTP/1.1\n" + "Host: h\n\n",
    "GET http://127.0.0.1:18767/a/../b?q=1 HTTP/1.1\r\n" + HOST + "\r\n",
    "GET /%zz HTTP/1.1\r\n" + HOST + "\r\n",
    "GET /a%20b/\xe4\xb8\xad HTTP/1.1\r\n" + HOST + "\r\n",
    "GET / HTTP/1.1\r\n" + HOST + HOST + "\r\n",
    "GET / HTTP/1.1\r\n" + HOST + " folded\r\n\r\n",
    "GET / HTTP/1.1\r\n" + HOST + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
    "GET / HTTP/1.1\r\n" + HOST + "Range: bytes=0-1\r\nIf-None-Match: *\r\n\r\n",
])

# First byte picks the method: 0 GET, 1 HEAD, 2 POST, 3 OPTIONS, 4 CONNECT.
write("canonical_path", [
    "\x00/__lumvera", "\x01/__lumvera", "\x02/__lumvera/", "\x00/__LUMVERA", "\x00/__lumvera.html",
    "\x00/%5F%5Flumvera", "\x00//__lumvera", "\x00/a/./b/../c?q=1", "\x00/a//", "\x03*", "\x00*",
    "\x04127.0.0.1:18767", "\x04/a/../b", "\x00http://h/a/../b?x=<'\">&", "\x00/%2e%2e/x",
    "\x00/a%2Fb/..", "\x00/a\\..\\b", "\x00/../../", "\x00/\xe4\xb8\xad/./", "\x01/a/b/..",
])

write("windows_path", [
    "/", "/.", "", "/index.html", "/js/app.js", "/js\\app.js", "/js//app.js", "/docs/", "/a/../b.js",
    "/../index.html", "/.hidden", "/%2e%2e", "/\xe4\xb8\xad.png", "/..\\..\\x", "/a/..%00/x",
    "/.. /x", "/x./y", "/a/../c:", "/a/../c:/x", "/a/../??/c:/x", "//host/share/x", "C:\\app\\web",
    "\\\\?\\C:\\a\\..\\..", "\\??\\C:", "//./UNC/host/share/../x", "C:a/..", "web\x00..\\x",
    "C:\\\x00web", "\\\\host\\share\\\x00web", "a\\\x00\\\\b",
])


def range_seed(header, size):
    # header, then the size as three bytes (least significant first), then
    # the selector 1 (sizes up to 1 MiB).
    return header.encode("latin-1") + bytes([size & 255, (size >> 8) & 255, (size >> 16) & 255, 1])


ranges = ["bytes=0-99", "bytes=-100", "bytes=900-", "bytes=999-999", "bytes=0-0", "bytes=0-1,5-6",
          "bytes=5-6,0-1,1-2", "bytes=900-5000", "bytes=0-9223372036854775807", "bytes=-5000",
          "bytes= 0-1 ,\t,\r\n5-6\t", "bytes=,,0-1,", "bytes=2000-,0-1", "bytes=", "bytes=0-999,0-999",
          "bytes=0-499,500-999,0-0", "bytes=-0,0-1", "items=0-1", "bytes=--5", "bytes=9-1",
          "bytes=9223372036854775808-", "bytes=0-,0-,0-", "bytes=-1"]
write("byte_range", [range_seed(r, 1000) for r in ranges] + [range_seed(r, 0) for r in ranges[:4]])

write("http_date", [
    "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
    "Fri, 31 Dec 9999 23:59:59 GMT", "Sat, 01 Jan 0000 00:00:00 GMT", "Tue, 29 Feb 2000 00:00:00 GMT",
    "Sun, 29 Feb 1900 08:49:37 GMT", "Sat, 31 Dec 2016 23:59:60 GMT", "Wed, 31 Dec 1969 23:59:59 GMT",
    "Sun Feb 29 08:49:37 2100", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06-Nov-1994 08:49:37 GMT",
    struct.pack("<q", -(2**63)), struct.pack("<q", 2**63 - 1), struct.pack("<q", 784111777),
])


def precondition_seed(method, modified, has_range, values):
    # Header values from the front, each ended by "\" and one more byte; the
    # last one runs to the values at the end: has_range, the file time when
    # there is one, whether there is one, the method.
    body = b"\\|".join(v.encode("latin-1") for v in values)
    tail = b""
    if modified is not None:
        tail = struct.pack(">q", modified)[::-1] + b"\x01"
    else:
        tail = b"\x00"
    return body + bytes([has_range]) + tail + bytes([method])


stamp = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT
date = "Sun, 06 Nov 1994 08:49:37 GMT"
write("preconditions", [
    precondition_seed(0, stamp, 0, ["", "", "*", "", ""]),
    precondition_seed(0, stamp, 0, ["", "", "", date, ""]),
    precondition_seed(1, stamp, 1, ["", "", "", "", date]),
    precondition_seed(0, stamp, 1, ["", "", "", "", "\"tag\""]),
    precondition_seed(2, stamp, 0, ["\"a\", W/\"b\"", "", "", "", ""]),
    precondition_seed(3, stamp, 0, ["*", date, "", "", ""]),
    precondition_seed(2, None, 0, ["", date, "W/\"x\", *", "", ""]),
    precondition_seed(0, stamp, 0, ["", "", " , ,\"a\",*", "Sunday, 06-Nov-94 08:49:37 GMT", ""]),
])


def reply_seed(text, seed=0x12345678):
    if isinstance(text, str):
        text = text.encode("latin-1")
    return text + struct.pack("<I", seed)


def chunked(data, size=5):
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


marker = b"lumvera-running"
zipped = gzip.compress(marker, mtime=0)
head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
write("reply_body", [
    reply_seed(head + b"Content-Length: 15\r\n\r\n" + marker),
    reply_seed(head + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(marker)),
    reply_seed(head + b"Transfer-Encoding: chunked\r\n\r\n" + b"5;ext=1\r\nlumve\r\n0\r\nTrailer: x\r\n\r\n"),
    reply_seed(head + b"Content-Encoding: gzip\r\n\r\n" + zipped),
    reply_seed(head + b"Content-Encoding: gzip\r\n\r\n" + zipped + zipped),
    reply_seed(head + b"Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + chunked(zipped, 7)),
    reply_seed(head + b"Content-Encoding: gzip\r\n\r\n" + gzip.compress(b"\0" * 100000, mtime=0)),
    reply_seed(b"HTTP/1.0 404 Not Found\n\n"),
    reply_seed(b"HTTP/1.1 302 Found\nLocation: /x\n\n"),
    reply_seed(b"HTTP/1.1 200 OK\r\nA: b\r\n \t c\r\n\r\n"),
    reply_seed(b"HTTP/2 200\r\n\r\n"),
    reply_seed(b"HTTP/1.1 200 OK\r\n\r\nffffffffffffffff\r\n"),
    reply_seed(b"SSH-2.0-x\r\n"),
])

write("marker_trim", [
    "lumvera-running", " lumvera-running ", "\t\r\nlumvera-running\r\n", "lumvera-running.",
    "LUMVERA-RUNNING", "\xe3\x80\x80lumvera-running\xc2\xa0", "\xc2\x85lumvera-running\xe2\x80\xa8",
    "\xa0lumvera-running", "lumvera-running\xe2\x80", "\xc0\xa0lumvera-running", "   ", "",
])

write("loopback_host", [
    "127.0.0.1", "127.0.0.1:18767", "127.1.2.3", "localhost", "LOCALHOST.:18767", "[::1]:18767",
    "::1", "0:0:0:0:0:0:0:1", "::0.0.0.1", "::ffff:127.0.0.1", "example.com", "127.0.0.1.example.com",
    "localhost.example", "0x7f000001", "2130706433", "0177.0.0.1", "%6Cocalhost", "[::1%25lo]", "",
])
