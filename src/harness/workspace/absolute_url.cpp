/*
 * Turns the text of an absolute URL into normalised parts, and such parts back into text.
 * parse_absolute_url trims the input and splits off the scheme, which decides whether the special
 * rules hold, such as a backslash counting as a slash. The rest then goes through the authority,
 * the query and fragment, and the path, in that order, with percent-encoding on the way. A host is
 * a bracketed IPv6 address, an opaque text for a scheme that is not special, or a domain that may
 * turn out to be IPv4. A step that fails gives no URL rather than a partial one.
 */
#include "harness/workspace/absolute_url.h"

#include <array>
#include <cstdint>
#include <utility>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for anything else. The IPv4 parser uses it for decimal and octal digits too, checking
// the result against its radix.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view text) {
  // The bytes are compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative and be trimmed like a control.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The empty answer equals no port text, so a scheme without a default keeps the port it was given.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// No set holds "%", so escapes already in the input stay as they are: "%20" does not become
// "%2520".
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return query;
    case EncodeSet::special_query: return query || c == '\'';
    case EncodeSet::path: return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// Works byte by byte, so one multi-byte UTF-8 character becomes several escapes: 0xC3 0xA9 gives
// "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// A "%" without two hex digits after it is kept: "%41" becomes "A", but "a%4" stays. The result
// can be any bytes, so parse_host checks it for UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 ---

// A number in decimal, hexadecimal ("0x") or octal (leading "0"); saturates far
// above any valid part.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" loses both characters and counts as 0, while a single "0" stays decimal.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Growth stops once the value is past 2^40, so a long run of digits cannot overflow, and the
    // value still fails the range checks in parse_ipv4.
    value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
  }
  return value;
}

// The result holds at least one part, so callers may take back() without a test. "1.2." gives "1",
// "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

// Fewer than four parts are allowed, the last one then filling the remaining bytes: "127.1" gives
// 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  // With n parts the last one covers 5 - n bytes: it must be below 2^32 for one part and below 256
  // for four.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// --- IPv6 ---

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&] { return p >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" stands for at least one zero piece, hence the step forward; compress is the index
    // just after that piece.
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      // The digits before the "." were read as hex but belong to an embedded IPv4 address, so the
      // position goes back and they are read again as decimal. The address fills two pieces, which
      // makes piece 6 the last place it can start.
      if (length == 0 || piece > 6) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      int numbers_seen = 0;
      while (!end()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      // A single ":" must have another piece after it.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces read after the "::" move to the end, trading places with zeros. "1::2" arrives here
  // as 1, 0, 2 with compress 2 and piece 3, so one swap puts the 2 in the last place.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below keeps
  // the first of two equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece one ":" is written already, so one more completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// --- hosts ---

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    std::optional<std::array<std::uint16_t, 8>> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  // An opaque host is neither decoded nor mapped: it is checked, then stored with its controls and
  // non-ASCII bytes escaped.
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return percent_encode(input, EncodeSet::c0_control);
  }
  const std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // This check has to follow the decoding, since "%2F" hides a "/" until then.
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }
bool is_double_dot(std::string_view segment) {
  if (segment.size() != 2 && segment.size() != 4 && segment.size() != 6) return false;
  std::string lower;
  for (char c : segment) lower += to_lower(c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The segments of a path whose leading separator is already gone.
std::vector<std::string> parse_path_segments(std::string_view text, bool special) {
  std::vector<std::string> path;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(special ? "/\\" : "/", start);
    const bool last = end == std::string_view::npos;
    const std::string segment =
        percent_encode(text.substr(start, last ? std::string_view::npos : end - start), EncodeSet::path);
    // A ".." removes the segment before it and stops at the root. At the end of the text it also
    // leaves an empty segment for the closing slash: "a/b/.." gives "a" and "", written as "/a/".
    if (is_double_dot(segment)) {
      if (!path.empty()) path.pop_back();
      if (last) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) path.emplace_back();
    } else {
      path.push_back(segment);
    }
    if (last) return path;
    start = end + 1;
  }
}

// The authority (credentials, host, port) of `rest` from `start`; `end` receives
// where it stops.
bool parse_authority(AbsoluteUrl& url, std::string_view rest, bool special, std::size_t& end) {
  end = rest.find_first_of(special ? "/\\?#" : "/?#");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the credentials. An earlier one is part of them and is escaped, so "a@b@h"
  // has the username "a%40b" and the host h.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // The port follows the first ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  // Colons within an IPv6 address start no port: in "[::1]:8080" the one at index 5 is taken.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const std::string_view host_text = authority.substr(0, colon);
  // Only a scheme that is not special may have an empty host, and then without a port.
  if (host_text.empty() && (special || colon != std::string_view::npos)) return false;
  std::optional<std::string> host = parse_host(host_text, special);
  if (!host) return false;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested at each digit, so the value cannot overflow however long the port text is.
      if (value > 65535) return false;
    }
    // An empty port and the default one are left out, and leading zeros go: "0080" becomes 80,
    // which is absent for http.
    if (!port.empty() && std::to_string(value) != default_port(url.scheme)) url.port = std::to_string(value);
  }
  return true;
}

// Cuts the fragment and the query off tail, leaving the path. The fragment goes first because a
// "?" after the "#" belongs to it: "p?a#b?c" gives the query "a" and the fragment "b?c".
void parse_query_and_fragment(AbsoluteUrl& url, std::string_view& tail, bool special) {
  if (const std::size_t hash = tail.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(tail.substr(hash + 1), EncodeSet::fragment);
    tail = tail.substr(0, hash);
  }
  if (const std::size_t question = tail.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(tail.substr(question + 1), special ? EncodeSet::special_query : EncodeSet::query);
    tail = tail.substr(0, question);
  }
}

}  // namespace

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text) {
  const std::string input = preprocess(text);
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  AbsoluteUrl url;
  for (char c : std::string_view(input).substr(0, colon)) url.scheme += to_lower(c);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(url.scheme);

  std::size_t skip = 0;
  if (special) {
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
  } else if (rest.starts_with("//")) {
    skip = 2;
  } else {
    // No authority: an opaque path ("mailto:x") or a path alone ("x:/a"), never credentials.
    std::string_view tail = rest;
    parse_query_and_fragment(url, tail, false);
    if (tail.starts_with("/")) {
      url.path = parse_path_segments(tail.substr(1), false);
    } else {
      url.opaque_path = true;
      url.path = {percent_encode(tail, EncodeSet::c0_control)};
    }
    return url;
  }
  rest.remove_prefix(skip);
  if (url.scheme == "file") {
    // A file URL has a host at most, never credentials.
    if (skip < 2) return url;
    const std::size_t end = rest.find_first_of("/\\?#");
    const std::string_view host = rest.substr(0, end);
    if (!host.empty() && !parse_host(host, true)) return std::nullopt;
    return url;
  }
  std::size_t end = 0;
  if (!parse_authority(url, rest, special, end)) return std::nullopt;
  std::string_view tail = rest.substr(end);
  parse_query_and_fragment(url, tail, special);
  // The authority stopped at a separator, "?", "#" or the end, so what is left of tail is empty or
  // begins with the separator that substr(1) drops.
  if (!tail.empty()) {
    url.path = parse_path_segments(tail.substr(1), special);
  } else if (special) {
    url.path = {""};
  }
  return url;
}

std::string serialize_url(const AbsoluteUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + *url.port;
  }
  if (url.opaque_path) {
    out += url.path.empty() ? std::string() : url.path.front();
  } else {
    if (!url.host && url.path.size() > 1 && url.path.front().empty()) out += "/.";
    for (const std::string& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace tessarune
