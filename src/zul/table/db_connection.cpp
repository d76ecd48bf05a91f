// zul/table/db_connection.cpp -- what the two database connections share:
// placeholders, quoted names, and hiding a password in a connection string.
#include "zul/table/db_connection.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>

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

std::string Connection::qualifiedName(std::string_view schema, std::string_view name) {
  return schema.empty() ? quoteName(name) : quoteName(schema) + "." + quoteName(name);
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

// Keywords whose value is a secret: the password, and the passphrase of
// the client's SSL key.
bool secretKeyword(std::string_view s, size_t at, size_t end) {
  const size_t n = end - at;
  return (n == 8 && startsWithWord(s, at, "password")) ||
         (n == 11 && startsWithWord(s, at, "sslpassword"));
}

// The keywords libpq 15 to 17 know. libpq refuses a connection string with
// any other, and a misspelt keyword ("passwd=", "pasword=") is most often
// meant as the password: its value is hidden as a password's is.
bool knownKeyword(std::string_view key) {
  static const std::set<std::string, std::less<>> known = {
      "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
      "fallback_application_name", "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr",
      "keepalives", "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname",
      "load_balance_hosts", "options", "passfile", "port", "replication", "require_auth",
      "requirepeer", "requiressl", "service", "ssl_max_protocol_version",
      "ssl_min_protocol_version", "sslcert", "sslcertmode", "sslcompression", "sslcrl",
      "sslcrldir", "sslkey", "sslmode", "sslnegotiation", "sslrootcert", "sslsni",
      "target_session_attrs", "tcp_user_timeout", "user"};
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return known.count(lower) > 0;
}

bool hiddenKeyword(std::string_view key) {
  return secretKeyword(key, 0, key.size()) || !knownKeyword(key);
}

// A keyword of a URI's query, percent-encoding undone ("passw%6Frd").
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

using Spans = std::vector<std::pair<size_t, size_t>>;  // [begin, end) of each secret

// A URI "postgresql://user:secret@host/db?password=secret", read as libpq
// reads it: the user part ends at the first '@' met before any '/' (a
// '?' or '#' in the password is the password's), and each parameter of the
// query is keyword=value, separated by '&'. A password written with a '/'
// or '@' not percent-encoded ("u:pa/ss@h") is the user's all the same,
// though libpq reads part of it as a host or a port: the user part runs
// to the last '@' before the query too.
Spans uriSecrets(std::string_view s) {
  Spans spans;
  const size_t start = s.find("://") + 3;
  size_t i = start;
  size_t userEnd = s.find_first_of("@/", start);
  if (userEnd == std::string_view::npos || s[userEnd] != '@') userEnd = start;
  const size_t lastAt = s.substr(0, s.find('?', start)).rfind('@');
  if (lastAt != std::string_view::npos && lastAt > userEnd) userEnd = lastAt;
  if (userEnd > start) {
    const size_t colon = s.substr(start, userEnd - start).find(':');
    if (colon != std::string_view::npos) spans.emplace_back(start + colon + 1, userEnd);
    i = userEnd;
  }
  const size_t query = s.find('?', i);
  for (size_t p = query; p < s.size();) {
    const size_t amp = std::min(s.find('&', p + 1), s.size());
    const size_t eq = s.substr(0, amp).find('=', p + 1);
    if (eq != std::string_view::npos) {
      const std::string key = percentDecoded(s.substr(p + 1, eq - p - 1));
      if (hiddenKeyword(key)) spans.emplace_back(eq + 1, amp);
    }
    p = amp;
  }
  return spans;
}

bool isUri(std::string_view s) {
  return s.substr(0, 13) == "postgresql://" || s.substr(0, 11) == "postgres://";
}

Spans secrets(std::string_view conninfo);

// keyword [blanks] = [blanks] value, separated by blanks.
Spans keywordSecrets(std::string_view s) {
  Spans spans;
  size_t i = 0;
  while (i < s.size()) {
    size_t k = i;
    while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
    size_t eq = k;
    while (eq < s.size() && std::isspace(static_cast<unsigned char>(s[eq]))) ++eq;
    if (k > i && eq < s.size() && s[eq] == '=') {
      size_t v = eq + 1;
      while (v < s.size() && std::isspace(static_cast<unsigned char>(s[v]))) ++v;
      size_t e = valueEnd(s, v);
      if (hiddenKeyword(s.substr(i, k - i))) {
        // An unquoted password with blanks ("password=se cret") is cut by
        // libpq at the blank, which then quotes the rest as a keyword that
        // lacks its '=': the words up to the next keyword are hidden too.
        for (size_t w = e; w < s.size();) {
          size_t from = w;
          while (from < s.size() && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
          const size_t to = valueEnd(s, from);
          if (from == to || s.substr(from, to - from).find('=') != std::string_view::npos) break;
          e = w = to;
        }
        spans.emplace_back(v, e);
      } else if (e > v) {
        // A connection string or URI written as another keyword's value
        // (dbname='host=h password=x') holds its secrets too.
        const bool quoted = s[v] == '\'' && e - v >= 2;
        const size_t from = quoted ? v + 1 : v;
        for (const auto& [b, end] : secrets(s.substr(from, e - from - (quoted ? 1 : 0))))
          spans.emplace_back(from + b, from + end);
      }
      i = e;
      continue;
    }
    ++i;
  }
  return spans;
}

Spans secrets(std::string_view conninfo) {
  return isUri(conninfo) ? uriSecrets(conninfo) : keywordSecrets(conninfo);
}

void replaceAll(std::string& text, std::string_view what, std::string_view by) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
}

}  // namespace

std::string catalogueProblem(Connection& c, bool writing, const std::string& schema) {
  const auto table = c.findTableIn(schema, "zul_tables");
  if (!table) return {};
  std::string names;
  int known = 0;
  for (const DbColumn& column : c.tableColumns(*table, schema)) {
    std::string lower = column.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    known += lower == "table_name" || lower == "column_name" || lower == "type" || lower == "label";
    names += (names.empty() ? "" : ", ") + column.name;
  }
  const std::string shown = schema.empty() ? *table : schema + "." + *table;
  if (known != 4) return "has a table " + shown + " of its own (columns " + names + ")";
  if (c.dialect() != Dialect::PostgreSQL) return {};
  // Asked before, as a refused statement would end the transaction.
  const std::string privileges = writing ? "SELECT, INSERT, DELETE" : "SELECT";
  auto r = c.query("SELECT pg_catalog.has_table_privilege(" + c.placeholder(1) + ", " +
                       c.placeholder(2) + ")::int",
                   {Value::of(Connection::qualifiedName(schema, *table)), Value::of(privileges)});
  if (r->next() && r->text(0) == "1") return {};
  return std::string("does not let this user ") + (writing ? "write" : "read") + " its table " +
         shown;
}

std::string hidePassword(std::string_view s) {
  std::string out;
  size_t i = 0;
  for (const auto& [b, e] : secrets(s)) {
    out.append(s.substr(i, b - i)).append("***");
    i = e;
  }
  return out.append(s.substr(i));
}

std::string hidePasswordIn(std::string text, std::string_view conninfo) {
  replaceAll(text, conninfo, hidePassword(conninfo));
  for (const auto& [b, e] : secrets(conninfo)) {
    const std::string_view secret = conninfo.substr(b, e - b);
    replaceAll(text, secret, "***");
    // Each piece of the secret inside a token libpq quotes: it cuts an
    // unquoted password at a blank, and a URI's at a '/', ':' or '@', and
    // quotes the piece as a keyword, host or port ("1t@localhost").
    for (size_t w = 0; w < secret.size();) {
      const size_t end = std::min(secret.find_first_of(" /:@", w), secret.size());
      const std::string piece(secret.substr(w, end - w));
      for (size_t open = text.find('"'); !piece.empty() && open != std::string::npos;) {
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        std::string token = text.substr(open + 1, close - open - 1);
        replaceAll(token, piece, "***");
        text.replace(open + 1, close - open - 1, token);
        open = text.find('"', open + token.size() + 2);
      }
      w = end + 1;
    }
  }
  return text;
}

}  // namespace zul::table::db
