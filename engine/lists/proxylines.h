#pragma once

#include "proxyaddress.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Proxy lists as plain text, one proxy a line, the way lists on the web and
// other checkers write them:
//   host:port
//   [v6-address]:port
//   type://host:port
//   type://user:password@host:port   (user and password percent-encoded)
//   host:port:user:password
// with the types http, socks4, socks5 and socks5h (read as socks5). The text
// comes from files and the clipboard: every length is bounded, and a line that
// does not read is skipped, never half taken.

struct ProxyLinesRead
{
    QList<ProxyAddress> entries; // in text order, each type/host/port/user once
    qsizetype skipped { 0 }; // lines that hold something but do not read
    qsizetype duplicates { 0 }; // lines that name a proxy read before
    QList<qsizetype> firstSkipped; // the line numbers (from 1) of the first few skipped lines
};

namespace ProxyLineLimits {
// Longer lines are not read. The longest line the writer makes (a host of
// 253 characters, user and password of 255 characters each, every one of them
// percent-encoded from three UTF-8 bytes) is about 4,900 characters.
constexpr qsizetype maxLineLength = 8192;
// Each of user and password, after percent-decoding (RFC 1929 allows 255 bytes).
constexpr qsizetype maxCredentialLength = 255;
// As many proxies as the JSON list reader takes; the lines after them are skipped.
constexpr qsizetype maxEntries = 400000;
}

// A line without a type (host:port, host:port:user:password) reads as `untyped`.
std::optional<ProxyAddress> parseProxyLine(QStringView line, ProxyType untyped = ProxyType::Http);
ProxyLinesRead parseProxyLines(QStringView text, ProxyType untyped = ProxyType::Http);

// The line for one proxy, "host:port" for plain HTTP without credentials;
// empty when the entry cannot be written so that it reads back (a host that is
// no host name or address, a port outside 1-65535).
QString formatProxyLine(const ProxyAddress &entry);
// One line per entry, each ended by a line feed; unwritable entries are left out.
QString formatProxyLines(const QList<ProxyAddress> &entries);
