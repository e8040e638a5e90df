#pragma once

#include <QtCore/QString>

// A web page a shortcut opens: http or https, a host, no user name or password. One rule for every
// reader of a website shortcut's address: the shortcut editor and the tools document, the shareable
// configuration, the core backup and the earlier edition's import; the account's cloud copy reads
// addresses in the wider and stricter way of its own whitelist, written here beside it.
namespace WebAddress {

// The longest address a document keeps, in UTF-16 units: a stored text, counted before it is parsed,
// and the form normalized() writes out.
inline constexpr qsizetype kLongest = 16384;

enum class Fault {
    None,
    Malformed, // empty, a backslash, white space, "http//" and "https//" for a scheme, or written out too long
    NotWeb,    // no "://", with a colon or a leading slash
    Unsafe,    // not a valid URL, a scheme other than http and https, no host, or a user name or password
};

// The address as kept: trimmed, "https://" put in front of a bare host name, parsed strictly and written
// out fully encoded (an internationalised host in its ASCII form), at most kLongest units. Empty, with
// the fault, when refused.
QString normalized(const QString &text, Fault *fault = nullptr);
// The earlier edition's reading: the address written out whole, with its own scheme and nothing around
// it, and accepted by normalized().
bool isWrittenOut(const QString &text);
// What a document keeps for a text: its normalised form, or the text as given when refused, for its
// reader to refuse.
QString kept(const QString &text);
// The shortcut editor's text for a refusal.
QString faultText(Fault fault);

// The cloud copy's reading: at most kLongest units, no white space, backslash or NUL anywhere (the text
// is not trimmed), "https://" put in front for the test when no "://" is there, parsed tolerantly.
bool isCloudForm(const QString &text);

} // namespace WebAddress
