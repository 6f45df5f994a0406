// The read-only check's facts as one JSON document, for monitoring.
#include <cstdio>
#include <string>

#include "driver/check.h"
#include "driver/messages.h"
#include "platform/pc/cp437.h"
#include "platform/printable.h"

namespace morlaven::driver {

namespace {

// A JSON string of valid UTF-8 text: quotes and backslashes escaped
// (control characters are shown before they come here).
std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    // The byte is taken as unsigned because plain char may be signed: a UTF-8 lead byte such as
    // 0xC3 would then be negative, pass the test for below 0x20 and be escaped, which would break
    // its sequence.
    const auto byte = static_cast<unsigned char>(c);
    // A bare quote would end the JSON string early and a bare backslash would start an escape, so
    // the path C:\BBS goes out as C:\\BBS.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A host path, name or line: its bytes that are not UTF-8 as <XX>.
std::string JsonHost(const std::string& host) {
  return Json(platform::PrintableUtf8(host));
}

// A DOS name: its code page 437 characters in UTF-8, control characters
// shown as the lines show them.
std::string JsonDos(const Text& dosName) {
  std::string utf8;
  for (const char c : dosName) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // The one-character view points at the loop's own copy `c`, so it must not be kept beyond
      // this statement.
      utf8 += platform::Printable(std::string_view(&c, 1));
    } else if (byte < 0x80) {
      // From 0x20 to 0x7E the code page and UTF-8 agree, so the byte stands for itself.
      utf8 += c;
    } else {
      // The upper half needs translating: byte 0x81 is a u with diaeresis, which UTF-8 writes as
      // the two bytes C3 BC.
      utf8 += platform::Cp437Utf8(byte);
    }
  }
  // Escaping comes last, over the finished UTF-8, since the backslashes of a DOS path are still
  // bare here.
  return Json(utf8);
}

// The null goes out without quotes, so a reader can tell an absent value from a text that happens
// to say "null".
std::string JsonOrNull(const std::string& host) {
  return host.empty() ? "null" : JsonHost(host);
}

// Narrower counts and codes such as int16_t widen to int64_t on the way in, so they print as
// numbers and not as characters.
std::string Number(int64_t value) { return std::to_string(value); }

// The screens section: each day file's kind, size, SAUCE title and author,
// and its warnings with their stable identifiers.
std::string ScreensJson(const std::vector<ScreenEntry>& screens) {
  std::string out = "[";
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenEntry& entry = screens[i];
    const picture::ScreenFacts& facts = entry.facts;
    // Garbage, rows, columns and SAUCE are taken from the facts only when the file was read;
    // otherwise each is null, so that a default 0 does not pass for a measured one.
    const bool read = entry.read == ScreenEntry::Read::kRead;
    // The separator goes before each entry but the first, because JSON allows no comma after the
    // last one.
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + JsonDos(entry.dosName) +
           ", \"kind\": " + Json(ScreenKindId(entry)) + ", \"garbage\": " +
           JsonOrNull(read ? facts.garbage : std::string()) +
           ", \"rows\": " + (read ? Number(facts.rows) : "null") +
           ", \"columns\": " + (read ? Number(facts.columns) : "null") +
           ", \"sauce\": ";
    if (read && facts.sauce) {
      out += "{\"title\": " + JsonOrNull(facts.sauce->title) +
             ", \"author\": " + JsonOrNull(facts.sauce->author) +
             ", \"iceColours\": " +
             (facts.sauce->IceColours() ? "true" : "false") + "}";
    } else {
      out += "null";
    }
    out += ", \"warnings\": [";
    // Warnings are written whether or not the file was read; with none the list is []. Their id
    // and text go straight to Json, so both must already be valid UTF-8.
    for (std::size_t w = 0; w < facts.warnings.size(); ++w) {
      out += w == 0 ? "" : ", ";
      out += "{\"id\": " + Json(facts.warnings[w].id) +
             ", \"text\": " + Json(facts.warnings[w].text) + "}";
    }
    out += "]}";
  }
  return out + "\n  ]";
}

}  // namespace

std::string CheckJson(const CheckFacts& facts) {
  std::string out = "{\n  \"status\": " + Number(facts.status) + ",\n";
  out += "  \"configuration\": {\"name\": " + JsonDos(facts.configPath);
  // With a configuration failure the other facts were never filled in, so both open objects are
  // closed here and the document ends; a consumer must look for "failure" before it expects any
  // later key.
  if (!facts.failureLine.empty()) {
    out += ", \"failure\": " + JsonHost(facts.failureLine) + "}\n}\n";
    return out;
  }
  out += ", \"host\": " + JsonHost(facts.configHost) +
         ", \"welcomeDir\": " + JsonDos(facts.welcomeDir) +
         ", \"dayFileDir\": " + JsonDos(facts.dayFileDir) +
         ", \"monthMode\": " + Number(facts.monthMode) + "},\n";
  const CheckFacts::Welcome& welcome = facts.welcome;
  out += "  \"welcomeFile\": {\"name\": " + JsonDos(welcome.dosName) +
         ", \"host\": " + JsonHost(welcome.host) +
         ", \"state\": " + JsonHost(welcome.state) +
         ", \"code\": " + Number(welcome.code) +
         ", \"ownerKept\": " + (welcome.ownerKept ? "true" : "false") +
         ", \"oldOwner\": " + JsonOrNull(welcome.oldOwner) +
         ", \"newOwner\": " + JsonOrNull(welcome.newOwner) + "},\n";
  // The std::string is needed because the literal and the result of the conditional are both plain
  // character pointers, which cannot be added. Any value but 0, negative ones included, counts as
  // day of month.
  out += std::string("  \"mode\": ") +
         (facts.monthMode == 0 ? "\"weekday\"" : "\"day of month\"") + ",\n";
  out += "  \"today\": " + Number(facts.today) + ",\n";
  out += "  \"nights\": [";
  for (std::size_t i = 0; i < facts.nights.size(); ++i) {
    const CheckFacts::Night& night = facts.nights[i];
    out += i == 0 ? "\n" : ",\n";
    // A size of -1 means no file and becomes null, while an empty file keeps its 0.
    out += "    {\"night\": " + Number(night.night) +
           ", \"name\": " + JsonDos(night.dosName) +
           ", \"today\": " + (night.today ? "true" : "false") +
           ", \"size\": " + (night.size >= 0 ? Number(night.size) : "null") +
           ", \"state\": " + Json(std::string(NightStateText(night.state))) +
           ", \"code\": " + Number(night.code) +
           ", \"host\": " + JsonHost(night.host) + "}";
  }
  out += "\n  ],\n";
  out += "  \"failing\": " + Number(facts.failing) + ",\n";
  out += "  \"screens\": " + ScreensJson(facts.screens) + ",\n";
  out += "  \"freeDirectory\": " + JsonOrNull(facts.freeDir) + ",\n";
  // Whose rights the night makes its new welcome file with there (null:
  // its own), as the report's note says.
  out += "  \"newFileRights\": " + JsonOrNull(facts.tempAs) + ",\n";
  // Unknown space is null, so that 0 can only mean a full disk.
  out += "  \"freeBytes\": " +
         (facts.freeBytes >= 0 ? Number(facts.freeBytes) : "null") + ",\n";
  out += "  \"nextFailingNight\": " + JsonOrNull(facts.nextFailingDate) + ",\n";
  out += std::string("  \"ownPidNamespace\": ") +
         (facts.ownPidNamespace ? "true" : "false") + ",\n";
  out += std::string("  \"checkedAsRoot\": ") +
         (facts.asRoot ? "true" : "false") + ",\n";
  out += std::string("  \"wholeFileSystem\": ") +
         (facts.wholeFileSystem ? "true" : "false") + ",\n";
  // The last member carries no comma; a key added after it must move the closing brace along.
  out += "  \"nightUser\": " + JsonOrNull(facts.nightUser) + "\n}\n";
  return out;
}

}  // namespace morlaven::driver
