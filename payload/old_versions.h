// Keeping only recent versions: a launcher built with --keep-versions N,
// once its application has started, marks its target directory
// (payload/version_marker.h) and removes the sibling folders of the same
// company and product beyond the N most recently started ones, its own
// always kept.
//
// A folder is taken only when it is a plain directory (opened as itself,
// the system's final path of it being its place among the siblings), holds
// a marker of the same company and product, and no launcher of it runs: the
// in-use byte of its lock file (payload/unpack_lock.h) is taken exclusively
// without waiting. It is then renamed out of the way
// ("~tavril-removing-<id>.tmp" beside it, a name no version has, held by an
// owner file "~tavril-removing-<id>.owner") before anything in it is
// deleted, so that a half-removed folder is never taken for a version, and
// deleted as a dead leftover is (payload/leftovers.h): never through a
// link, a held file staying for a later start. What a killed removal leaves
// under that name, every later start of a launcher that keeps versions
// sweeps, and so does a removal stopped (stop_leftover_removal) before it
// is done.
#pragma once

#include <stdint.h>

// Marks the target directory and removes what is beyond the keep most
// recent versions (1..KEEP_VERSIONS_MAX).
void keep_recent_versions(uint32_t keep);
