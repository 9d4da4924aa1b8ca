/*
 * Prints a devices report as text for reading or as a single JSON object. Both printers walk the
 * devices in order and count the kept ones, and that count picks the examination belonging to a
 * device. An answer of -1 means that no key check ran, and both then leave out the overall answer.
 */
#include "devices_report.h"

#include <string>

#include "json_text.h"
#include "text_encoding.h"

namespace {

const char* Answer(int answer) { return answer == 1 ? "token present" : "no token"; }

std::string Or(const std::string& text, const char* otherwise) { return text.empty() ? otherwise : text; }

// The examination of the kept device at position kept, if the lines had one.
const DeviceExamination* ExaminationOf(const DevicesReport& report, size_t kept) {
  // With devices kept, passed over, kept, the third device is at position 1, not 2. A position
  // past the end gives null, as for each kept device when no check ran.
  return kept < report.examinations.size() ? &report.examinations[kept] : nullptr;
}

void PrintExaminationText(std::ostream& out, const DeviceExamination& e, bool utf8) {
  // Two hex digits make one byte, so a block of 64 digits is shown as 32 bytes.
  if (!e.infoBlock.empty())
    out << "   information block: " << e.infoBlock << " (" << e.infoBlock.size() / 2 << " bytes)\n";
  if (e.lineProtection) out << "   line protection: " << (*e.lineProtection ? "on" : "off") << "\n";
  for (const ExaminedCommand& c : e.commands) out << "   " << c.command << " -> " << Or(c.status, "no answer") << "\n";
  if (e.storedName) out << "   stored name: " << *e.storedName << "\n";
  const std::string reason = utf8 ? GbkToUtf8(e.reason) : e.reason;
  out << "   verdict: " << e.verdict << " (" << reason << ")\n";
}

void PrintExaminationJson(std::ostream& out, const DeviceExamination& e) {
  // null says that the protection is unknown, as distinct from false for off.
  out << ", \"examination\": {\"infoBlock\": " << JsonString(e.infoBlock) << ", \"lineProtection\": "
      << (e.lineProtection ? (*e.lineProtection ? "true" : "false") : "null") << ", \"commands\": [";
  for (size_t i = 0; i < e.commands.size(); ++i) {
    const ExaminedCommand& c = e.commands[i];
    out << (i == 0 ? "" : ", ") << "{\"command\": " << JsonString(c.command) << ", \"status\": " << JsonString(c.status)
        << ", \"reply\": " << JsonString(c.reply) << "}";
  }
  // JSON text has to be UTF-8, so the GBK texts are converted here without asking where the output
  // goes, unlike the reason in the text report.
  out << "], \"storedName\": " << (e.storedName ? JsonString(GbkToUtf8(*e.storedName)) : "null")
      << ", \"matches\": " << (e.matches ? "true" : "false") << ", \"verdict\": " << JsonString(e.verdict)
      << ", \"reason\": " << JsonString(GbkToUtf8(e.reason)) << "}";
}

}  // namespace

void PrintDevicesText(std::ostream& out, const DevicesReport& report, bool utf8) {
  if (report.devices.empty()) out << "no HID, disk or CD-ROM device present\n";
  size_t kept = 0;
  for (size_t i = 0; i < report.devices.size(); ++i) {
    const ListedDevice& d = report.devices[i];
    out << i + 1 << ". " << d.interfaceClass << " " << d.path << "\n"
        << "   vendor " << Or(d.vendor, "unknown") << ", product " << Or(d.product, "unknown") << "\n"
        << "   " << d.rule << "\n";
    if (!d.kept) continue;
    // kept advances for each kept device, even when no examination is found, so it stays in step
    // with the list.
    if (const DeviceExamination* e = ExaminationOf(report, kept++)) PrintExaminationText(out, *e, utf8);
    else if (report.answer >= 0) out << "   verdict: not examined (the library's lines name no further device)\n";
  }
  if (report.answer >= 0) out << Answer(report.answer) << "\n";
}

void PrintDevicesJson(std::ostream& out, const DevicesReport& report) {
  out << "{\"devices\": [";
  size_t kept = 0;
  for (size_t i = 0; i < report.devices.size(); ++i) {
    const ListedDevice& d = report.devices[i];
    out << (i == 0 ? "" : ", ") << "{\"class\": " << JsonString(d.interfaceClass) << ", \"path\": " << JsonString(d.path)
        << ", \"vendor\": " << JsonString(d.vendor) << ", \"product\": " << JsonString(d.product)
        << ", \"kept\": " << (d.kept ? "true" : "false") << ", \"rule\": " << JsonString(d.rule);
    if (d.kept)
      if (const DeviceExamination* e = ExaminationOf(report, kept++)) PrintExaminationJson(out, *e);
    out << "}";
  }
  out << "]";
  // Without a check both members are absent rather than false, so a reader can tell "not asked"
  // from "no token".
  if (report.answer >= 0)
    out << ", \"present\": " << (report.answer == 1 ? "true" : "false") << ", \"answer\": " << JsonString(Answer(report.answer));
  out << "}\n";
}
