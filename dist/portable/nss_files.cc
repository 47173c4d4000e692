// Linked into the portable varnholt-clean alone (cmake/portable.cmake): a program linked
// statically with glibc still loads the host's NSS modules (libnss_systemd.so.2, sssd's,
// LDAP's) for any service nsswitch.conf names beside "files", and such a module, built for
// the host's glibc, runs against this program's copy of another glibc: a crash, or worse.
// The run asks for users and groups only when root acts as a folder's owner (its primary
// group and supplementary groups); there it reads /etc/passwd and /etc/group alone, with the
// lookup built into the static glibc, and a user known only to a directory service is taken
// as one without an entry (the folder's group, no supplementary groups). docs/portable.md.
#include <nss.h>

#include <initializer_list>

namespace {

struct FilesOnly {
  FilesOnly() {
    for (const char* database : {"passwd", "group", "initgroups"}) {
      // A name glibc does not know keeps its lookup as nsswitch.conf says: nothing to do.
      ::__nss_configure_lookup(database, "files");
    }
  }
};

// Before main, so that no lookup has read nsswitch.conf yet.
const FilesOnly files_only;

}  // namespace
