#pragma once
// A typed recipient field taken apart by the grammar of an address list (RFC 5322 section 3.4,
// with the obsolete forms of section 4.4 that people and programs still type: a dot in a name,
// spaces and comments inside an address, a route before it), before any address in it is
// believed. A parser that reads on past what it cannot place (GMime reads "friend@example.org<
// bob@example.org" as one recipient named "friend@example.org", and "Bob <a@b.org" as if the
// bracket were closed, without a warning) cannot show that a recipient it returns is all that was
// typed: this grammar can, because it places every character of an entry or says no.
//
// The list is cut into entries at commas and semicolons that stand outside quoted strings,
// comments, domain literals and angle brackets (a "<" that no ">" follows holds none). A colon after a name, before any part of an
// address, opens a group, whose members are cut at commas and which a semicolon closes.
//
// An entry is well formed when it is exactly one mailbox (a group: when its name is a phrase and
// it has at least one member, each exactly one mailbox). A mailbox is an address, or a phrase
// followed by an address in angle brackets (perhaps after a route); comments and spaces may stand
// between any two of its parts. A phrase is words and quoted strings (and dots after the first);
// so a name holding an unquoted "@", "<", ">", "[" or ":" is no phrase. An address is a local part
// of words or quoted strings joined by dots, an "@", and a domain of words joined by dots or a
// domain literal. A quote, comment or domain literal left open, or a stray ")",
// "]" or backslash, makes the entry ill formed.
//
// Control characters are not expected: the field has been through mailHeaderText.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TypedMailbox {
  std::string text;     // the mailbox as typed
  std::string address;  // its address, spaces and comments left out ("a@b.org" of "a @ b.org (Al)")
};

struct TypedListEntry {
  std::string typed;  // the entry as typed (a group's from its name to its last member), trimmed
  bool wellFormed = false;
  std::vector<TypedMailbox> mailboxes;  // when well formed: the mailbox, or the group's members
};

// The entries of a typed list, in order; those of nothing but spaces are left out.
std::vector<TypedListEntry> typedAddressList(std::string_view field);

}  // namespace platform
