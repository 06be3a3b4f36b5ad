#pragma once
// On a volume that ignores case, as a Mac's does, a directory that another Mac renamed in
// case only (Docs to docs) keeps its old spelling here: the files received into it land in
// Docs, and a file made in it here is Docs/new.txt, which the server cannot take beside
// docs/a.txt. Such a directory takes the server's spelling before a pass decides, unless
// this Mac agreed on that spelling already: then the other spelling is a rename made
// here, which the pass commits.

#include <map>
#include <set>
#include <string>

#include "client/local_folder.h"
#include "client/scan.h"
#include "model/core/error.h"
#include "model/records.h"

namespace client {

// The directories of the paths of `local` that are to take the spelling of the server's
// live paths of `manifest`, each written as it is to be spelled: a directory that the
// server spells otherwise in case or Unicode form only, and beneath whose server spelling
// no live entry of `base` lies.
std::set<std::string> server_spelled_directories(const LocalScan& local, const model::Manifest& manifest,
                                                 const std::map<std::string, model::Entry>& base);

// Renames those directories in case only where the volume finds them under the server's
// spelling too (never elsewhere: on a volume that tells case apart they are other
// directories). Returns whether any was renamed; the scan `local` is then out of date.
// Errors: those of LocalFolder::respell_directory.
model::Result<bool> take_server_spellings(LocalFolder& folder, const LocalScan& local,
                                          const model::Manifest& manifest,
                                          const std::map<std::string, model::Entry>& base);

}  // namespace client
