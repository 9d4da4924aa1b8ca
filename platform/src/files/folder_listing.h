// A folder's entries as the file services present them: in one fixed order,
// each with the short (8.3) alias the stand-in gives it.
//
// Order: by name compared without regard to ASCII case, ties in byte order
// (near the order of the real system's B-tree folders; Linux directory order
// is arbitrary, and searches and aliases must not depend on it). "." and ".."
// are not listed.
//
// Short aliases follow the real system's scheme: a name that is not a valid
// 8.3 name (base longer than 8, extension longer than 3, more than one dot,
// or characters a short name cannot hold) gets "PREFIX~N[.EXT]". The name is
// upper-cased; spaces and dots are dropped and + , ; = [ ] become '_'; PREFIX
// is the first six characters of what is left of the base (fewer when N needs
// more digits, so the base stays within 8), EXT the first three of the
// extension. N counts, in listing order, the entries with the same six-
// character prefix and extension. The real system numbers in creation order;
// this one in listing order, so an alias is known from the folder alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

// The entries of a host folder, sorted; nothing when it cannot be read.
std::optional<std::vector<std::string>> ListFolder(const std::string& hostFolder);

// The alias of each entry, index for index; "" for a valid short name, which
// is its own short form.
std::vector<std::string> ShortAliases(const std::vector<std::string>& sortedEntries);

}  // namespace standin
