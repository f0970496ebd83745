#pragma once
// The hidden temporary files of the writes under way and the files written in place: how they
// are named and created, the lock that tells a living writer, and the record of what is
// unfinished, which abandon_unfinished_writes takes away. Every name is one entry of a folder,
// taken relative to the folder's descriptor.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "support/result.hpp"

namespace tosvik {

// Created new at `name` in `folder`, or -1 with errno. Never blocks: nothing is opened that
// this call did not just create, and O_NONBLOCK keeps a special file that appears at the name
// anyway from holding the caller.
FileHandle create_exclusively(int folder, const std::string& name);

// A writer's lock on its temporary file for as long as the file lives, which tells a sweep
// that its writer is alive. Fails with EWOULDBLOCK only when a sweep holds the file already.
int lock_as_writer(int fd);

// Whether the stand-in just created at `name` is locked by its writer and still has the name:
// a sweep may take it in the moment before the lock.
bool locked_under_own_name(int folder, const std::string& name, int fd);

// A name of a write under way, with its entry among the unfinished writes.
struct UnfinishedName {
  std::string name;
  std::uint64_t entry = 0;
};

// A hidden name ending in ".tmp" in `folder`, claimed by `take` (which fails with EEXIST where
// something has the name already) and recorded as unfinished. Refused once the process has
// abandoned its writes.
Result<UnfinishedName> take_temporary_name(int folder, const std::function<bool(const std::string&)>& take);

// `name` created new in `folder` and recorded as unfinished in `entry`, unless the process has
// abandoned its writes (ECANCELED); -1 with errno when it fails.
FileHandle create_unfinished(int folder, const std::string& name, std::uint64_t& entry);

// Whether the entry was still unfinished: abandon_unfinished_writes has not taken its file away.
bool forget_unfinished(std::uint64_t entry);

// Removes the entry's file while the entry is still recorded, so that a name that
// abandon_unfinished_writes freed, and someone else may have taken since, is left alone.
void discard_unfinished(std::uint64_t entry);

}  // namespace tosvik
