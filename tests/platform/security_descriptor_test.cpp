/*
 * Checks security descriptors in two forms: an absolute one that the test owns and fills list by
 * list, and the self-relative block that the SDDL converter makes from text. The converter is
 * looked up by name in advapi32.dll, its result is read back through the same getters, and the
 * caller releases the block with LocalFree. One test changes the reported Windows version and
 * resets it before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin/system.h"
#include "win32/advapi32.h"

namespace {

DWORD Err(long code) { return static_cast<DWORD>(code); }

// Our compact entry behind the ACL header: type, flags, size, mask, trustee.
struct Ace {
  // The fields fill 1 + 1 + 2 + 4 + 4 = 12 bytes without padding; copying entries whole and the
  // sizes expected below depend on that.
  BYTE type;
  BYTE flags;
  WORD size;
  DWORD mask;
  DWORD trustee;
};
constexpr BYTE kAllow = 0x00;
constexpr BYTE kLabel = 0x11;
constexpr DWORD kEveryone = 1;
constexpr DWORD kLowIntegrity = 0x1000;

// Takes the count from the header and copies that many 12-byte records from right behind it. The
// list must not be null, and the size field of an entry is not consulted.
std::vector<Ace> Entries(const ACL* acl) {
  std::vector<Ace> aces(acl->AceCount);
  std::memcpy(aces.data(), reinterpret_cast<const BYTE*>(acl) + sizeof(ACL), aces.size() * sizeof(Ace));
  return aces;
}

ConvertStringSecurityDescriptorToSecurityDescriptorA_t Converter() {
  HMODULE advapi32 = LoadLibraryA("advapi32.dll");
  return reinterpret_cast<ConvertStringSecurityDescriptorToSecurityDescriptorA_t>(reinterpret_cast<void (*)()>(
      GetProcAddress(advapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
}

TEST(SecurityDescriptor, AbsoluteDescriptorKeepsTheListsItIsGiven) {
  SECURITY_DESCRIPTOR descriptor;
  // Garbage in the whole structure shows that the zero control word and null DACL below come from
  // the successful initialisation.
  std::memset(&descriptor, 0xFF, sizeof descriptor);
  EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, 2));
  EXPECT_EQ(GetLastError(), Err(ERROR_UNKNOWN_REVISION));
  EXPECT_FALSE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));  // not initialised
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_EQ(descriptor.Control, 0);
  EXPECT_EQ(descriptor.Dacl, nullptr);

  ACL label{2, 0, sizeof(ACL), 0, 0};
  BOOL present = FALSE, defaulted = TRUE;
  PACL list = &label;
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &list, &defaulted));
  EXPECT_FALSE(present);
  EXPECT_EQ(list, nullptr);
  ASSERT_TRUE(SetSecurityDescriptorSacl(&descriptor, TRUE, &label, FALSE));
  // Present with a null pointer is a state of its own, different from absent: on Windows it grants
  // everyone full access.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, TRUE));  // a null DACL
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &list, &defaulted));
  EXPECT_TRUE(present);
  // The absolute form holds the caller's pointer, not a copy, so the list must outlive its use.
  EXPECT_EQ(list, &label);
  EXPECT_FALSE(defaulted);
  ASSERT_TRUE(GetSecurityDescriptorDacl(&descriptor, &present, &list, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(defaulted);
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, FALSE, &label, TRUE));
  EXPECT_EQ(descriptor.Control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED), 0);
  EXPECT_EQ(descriptor.Dacl, nullptr);
}

TEST(Sddl, ConvertsTheLabelAndTheEveryoneAllowList) {
  const auto convert = Converter();
  ASSERT_NE(convert, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(convert("D:(A;;0x00100001;;;WD)(A;;0x2;;;WD)S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, &size));
  // Header 20, SACL 8 + 12 = 20, DACL 8 + 2 * 12 = 32: 72 bytes in one block.
  EXPECT_EQ(size, 20u + (8 + 12) + (8 + 24));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, sizeof control);
  EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);

  BOOL present = FALSE, defaulted = TRUE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &list, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->AclRevision, 2);
  EXPECT_EQ(list->AclSize, 20);
  const auto label = Entries(list);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].type, kLabel);
  EXPECT_EQ(label[0].mask, 1u);  // no write-up
  EXPECT_EQ(label[0].trustee, kLowIntegrity);

  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(list, nullptr);
  const auto allow = Entries(list);
  ASSERT_EQ(allow.size(), 2u);
  EXPECT_EQ(allow[0].type, kAllow);
  EXPECT_EQ(allow[0].mask, 0x00100001u);
  EXPECT_EQ(allow[0].trustee, kEveryone);
  EXPECT_EQ(allow[1].mask, 0x2u);

  // A self-relative descriptor cannot be changed in place.
  EXPECT_FALSE(SetSecurityDescriptorSacl(descriptor, FALSE, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_EQ(LocalFree(descriptor), nullptr);
  // LocalFree gives null on success and the handle itself on failure, so the pointer coming back
  // means a refusal.
  EXPECT_EQ(LocalFree(descriptor), descriptor);  // already freed
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_HANDLE));
}

TEST(Sddl, LabelAloneHasNoDacl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(Converter()("S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = TRUE, defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
  EXPECT_FALSE(present);
  LocalFree(descriptor);
}

// Integrity labels came with Vista: earlier releases refuse the label and
// still convert a list of allow entries.
TEST(Sddl, LabelsOnlyFromVista) {
  const auto convert = Converter();
  const struct {
    // Given as platform, major, minor, build: 5.2 refuses labels, 6.0 takes them, and so does a
    // value-initialised answer.
    standin::VersionAnswer version;
    bool labels;
  } cases[] = {{{1, 4, 90, 3000}, false}, {{2, 5, 2, 3790}, false}, {{2, 6, 0, 6002}, true}, {{}, true}};
  for (const auto& c : cases) {
    standin::SetVersionExAnswer(c.version);
    // The second text adds a valid allow list: a refused label must fail the whole conversion, not
    // just drop the SACL.
    for (const char* text : {"S:(ML;;NW;;;LW)", "D:(A;;0x1;;;WD)S:(ML;;NW;;;LW)"}) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      EXPECT_EQ(convert(text, SDDL_REVISION_1, &descriptor, nullptr), c.labels ? TRUE : FALSE)
          << c.version.major << "." << c.version.minor << " " << text;
      LocalFree(descriptor);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(convert("D:(A;;0x1;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) << c.version.major;
    LocalFree(descriptor);
  }
  // The loop makes only EXPECT checks, which do not return early, so this reset is reached after a
  // failed check too.
  standin::ResetSystem();
}

// The accepted grammar is narrow: several of these texts, such as those with BA, GA or an owner,
// are valid SDDL on Windows and must still be refused. The value 0x123456789 needs more than the
// 32 bits of a mask.
TEST(Sddl, RejectsEverythingElse) {
  const char* rejected[] = {
      "",
      "D:",
      "S:",
      "D:(A;;0x1;;;BA)",
      "D:(D;;0x1;;;WD)",
      "D:(A;;GA;;;WD)",
      "D:(A;;0x;;;WD)",
      "D:(A;;0x123456789;;;WD)",
      "D:(A;OI;0x1;;;WD)",
      "D:(A;;0x1;;;WD",
      "D:(A;;0x1;;WD)",
      "D:(A;;0x1;;;WD)D:(A;;0x1;;;WD)",
      "D:(ML;;NW;;;LW)",
      "S:(ML;;NR;;;LW)",
      "S:(ML;;NW;;;ME)",
      "S:(A;;0x1;;;WD)",
      "O:BAD:(A;;0x1;;;WD)",
      "D:P(A;;0x1;;;WD)",
      "d:(A;;0x1;;;WD)",
  };
  const auto convert = Converter();
  for (const char* text : rejected) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_FALSE(convert(text, SDDL_REVISION_1, &descriptor, nullptr)) << text;
    EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_PARAMETER)) << text;
    EXPECT_EQ(descriptor, nullptr) << text;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // This text converts under SDDL_REVISION_1, so only the revision can cause the refusal.
  EXPECT_FALSE(convert("S:(ML;;NW;;;LW)", 2, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), Err(ERROR_UNKNOWN_REVISION));
  EXPECT_FALSE(convert(nullptr, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
