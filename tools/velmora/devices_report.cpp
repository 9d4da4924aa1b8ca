#include "devices_report.h"

#include "failure_report.h"
#include "json_text.h"
#include "text_encoding.h"

namespace {

const char* Answer(int answer) { return answer == 1 ? "token present" : "no token"; }

std::string Or(const std::optional<std::string>& text, const char* otherwise) { return text.value_or(otherwise); }

// The examination of the kept device at position kept, if the lines had one.
const DeviceExamination* ExaminationOf(const DevicesReport& report, size_t kept) {
  // With devices kept, passed over, kept, the third device is at position 1, not 2. A position
  // past the end gives null, as for each kept device when no check ran.
  return kept < report.examinations.size() ? &report.examinations[kept] : nullptr;
}

void PrintExaminationText(std::ostream& out, const DeviceExamination& e, bool utf8) {
  if (e.infoBlock) out << "   information block: " << *e.infoBlock << " (" << e.infoBlock->size() / 2 << " bytes)\n";
  if (e.lineProtection) out << "   line protection: " << (*e.lineProtection ? "on" : "off") << "\n";
  for (const ExaminedCommand& c : e.commands) out << "   " << c.command << " -> " << Or(c.status, "no answer") << "\n";
  if (e.storedName) out << "   stored name: " << *e.storedName << "\n";
  const std::string reason = utf8 ? GbkToUtf8(e.reason) : e.reason;
  out << "   verdict: " << e.verdict << " (" << reason << ")\n";
  if (e.cause) out << "   cause: " << *e.cause << "\n";
}

std::string ExaminationJson(const DeviceExamination& e) {
  std::string json = "{\"infoBlock\": " + JsonStringOrNull(e.infoBlock) + ", \"lineProtection\": " + JsonBool(e.lineProtection) +
                     ", \"commands\": [";
  for (size_t i = 0; i < e.commands.size(); ++i) {
    const ExaminedCommand& c = e.commands[i];
    json += std::string(i == 0 ? "" : ", ") + "{\"command\": " + JsonString(c.command) + ", \"status\": " +
            JsonStringOrNull(c.status) + ", \"reply\": " + JsonStringOrNull(c.reply) + "}";
  }
  const std::optional<std::string> storedName =
      e.storedName ? std::optional<std::string>(GbkToUtf8(*e.storedName)) : std::nullopt;
  return json + "], \"storedName\": " + JsonStringOrNull(storedName) + ", \"filter\": " + JsonStringOrNull(e.filter) +
         ", \"matches\": " + JsonBool(e.matches) + ", \"verdict\": " + JsonString(e.verdict) +
         ", \"reason\": " + JsonString(GbkToUtf8(e.reason)) + ", \"cause\": " + JsonStringOrNull(e.cause) + "}";
}

std::string DeviceJson(const ListedDevice& d, const DeviceExamination* e) {
  return "{\"class\": " + JsonString(d.interfaceClass) + ", \"path\": " + JsonString(d.path) +
         ", \"vendor\": " + JsonStringOrNull(d.vendor) + ", \"product\": " + JsonStringOrNull(d.product) +
         ", \"kept\": " + JsonBool(d.kept) + ", \"rule\": " + JsonString(d.rule) +
         ", \"examination\": " + (e != nullptr ? ExaminationJson(*e) : "null") + "}";
}

}  // namespace

std::string DeviceJson(const ListedDevice& device) { return DeviceJson(device, nullptr); }

std::string DeviceLine(const ListedDevice& d) {
  return d.interfaceClass + " " + d.path + " (vendor " + Or(d.vendor, "unknown") + ", product " + Or(d.product, "unknown") +
         "): " + d.rule;
}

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
  out << "{\"schema\": " << kJsonSchema << ", \"devices\": [";
  size_t kept = 0;
  for (size_t i = 0; i < report.devices.size(); ++i) {
    const ListedDevice& d = report.devices[i];
    out << (i == 0 ? "" : ", ") << DeviceJson(d, d.kept ? ExaminationOf(report, kept++) : nullptr);
  }
  const bool examined = report.answer >= 0;
  out << "], \"present\": " << (examined ? JsonBool(report.answer == 1) : "null")
      << ", \"answer\": " << (examined ? JsonString(Answer(report.answer)) : "null") << "}\n";
}
