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
//
// One removal runs beside a product's versions at a time: it holds a lock
// file there ("~tavril-removal.lock", which stays). A version started after
// the removal's own is left alone, whatever the removal found before.
#pragma once

#include <stdint.h>

enum RemovalEnd {
    REMOVAL_DONE,        // every version beyond the kept ones went, or stays for good reason
    REMOVAL_STOPPED,     // stopped (stop_leftover_removal) with something still to remove
    REMOVAL_ELSEWHERE,   // another removal runs beside these versions
};

// Marks the target directory and removes what is beyond the keep most
// recent versions (1..KEEP_VERSIONS_MAX), unless another removal runs.
RemovalEnd keep_recent_versions(uint32_t keep);

// The same without marking: the target directory's own marker says when it
// was started. Waits up to lock_wait_ms for a removal that runs.
RemovalEnd remove_old_versions(uint32_t keep, uint32_t lock_wait_ms);
