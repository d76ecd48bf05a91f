// zul/table/db_connection.cpp -- what the two database connections share:
// placeholders, quoted names, and hiding a password in a connection string.
#include "zul/table/db_connection.hpp"

#include <cctype>

namespace zul::table::db {

std::string Connection::placeholder(int k) const {
  return (dialect() == Dialect::PostgreSQL ? "$" : "?") + std::to_string(k);
}

std::string Connection::quoteName(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

namespace {

bool startsWithWord(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

// The end of a keyword value that starts at i: a quoted value ends at its
// closing quote (backslash escapes), a plain one at a blank.
size_t valueEnd(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '\'') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '\'') return i + 1;
    }
    return s.size();
  }
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// A URI "postgresql://user:secret@host/db": the part between ':' and '@'
// of the authority.
std::string hideUriPassword(std::string_view s) {
  const size_t scheme = s.find("://");
  const size_t authEnd = s.find_first_of("/?", scheme + 3);
  const std::string_view auth = s.substr(scheme + 3, authEnd == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : authEnd - scheme - 3);
  const size_t at = auth.rfind('@');
  std::string out(s);
  if (at != std::string_view::npos) {
    const size_t colon = auth.substr(0, at).find(':');
    if (colon != std::string_view::npos)
      out = std::string(s.substr(0, scheme + 3 + colon + 1)) + "***" +
            std::string(s.substr(scheme + 3 + at));
  }
  // A password given as a query parameter (?password=...).
  const size_t q = out.find("password=");
  if (q != std::string::npos) {
    const size_t e = out.find('&', q);
    out = out.substr(0, q + 9) + "***" + (e == std::string::npos ? "" : out.substr(e));
  }
  return out;
}

}  // namespace

std::string hidePassword(std::string_view s) {
  if (s.find("://") != std::string_view::npos) return hideUriPassword(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // keyword [blanks] = [blanks] value
    size_t k = i;
    while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
    size_t eq = k;
    while (eq < s.size() && std::isspace(static_cast<unsigned char>(s[eq]))) ++eq;
    if (k > i && eq < s.size() && s[eq] == '=') {
      size_t v = eq + 1;
      while (v < s.size() && std::isspace(static_cast<unsigned char>(s[v]))) ++v;
      const size_t e = valueEnd(s, v);
      const bool secret = k - i == 8 && startsWithWord(s, i, "password");
      out.append(s.substr(i, v - i));
      out.append(secret ? std::string_view("***") : s.substr(v, e - v));
      i = e;
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

}  // namespace zul::table::db
