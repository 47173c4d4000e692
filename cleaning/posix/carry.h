// What a new file made in another file's place takes over from it beside its bytes: owner,
// group, permission bits, access ACL, extended attributes and file flags, as `cp -a` keeps
// them. Not for use above the file layer.
#pragma once

#include <string>
#include <vector>

#include "cleaning/file_layer.h"

namespace varnholt::posix {

// Gives the new, still empty file to what it carries over from the open file from, before
// anything is written to it: owner and group (as far as this user may), the access ACL (and
// with it the permission bits; where the ACL cannot be set, the group's bits are the ACL's
// entry for the owning group, never its mask), every extended attribute this user can read
// and set, and the file flags that belong to a file's data (see kCarriedFlags in carry.cc).
// What it could not set it adds to lost. Fails only where the new file could not be looked
// at, or what the open file carries could not be read: a refusal to set is no failure. Returns the
// flags to set once the file is written (LateFlags): those that would slow every write.
Result<unsigned> CarryOver(int from, int to, const std::string& path,
                           std::vector<NotCarried>* lost);

// Sets flags (CarryOver's result) on the written file to; what it refuses goes to lost.
void LateFlags(int to, unsigned flags, const std::string& path, std::vector<NotCarried>* lost);

}  // namespace varnholt::posix
