// The file steps of the one replace sequence in working_file.cpp, as a
// contract. The calling sequence:
//
//   resolve -> describe_by_name -> open_for_reading -> read, read_at   (the load)
//   may_replace -> temporary_file: create -> write -> copy_attributes
//     -> sync -> prepare -> (the caller's check of the bytes) -> put_in_place
//
// and discard() on every other way out. temporary_file.cpp writes the
// temporary file's policy once; file_ops_linux.cpp or file_ops_windows.cpp
// holds the rest and the small steps under it (temporary_steps.h). Every
// call that can fail returns the fault, empty on success.
#ifndef BASE64_FILE_OPS_H
#define BASE64_FILE_OPS_H

#include "fault.h"
#include "file_names.h"
#include "handle.h"

#include <cstddef>
#include <cstdint>

namespace file_ops {

// Who may do what with a file, where the status tells it: the permission
// bits, owner and group (POSIX; left zero on Windows, so always the same).
struct native_info {
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;

    bool same_access(const native_info& other) const
    {
        return mode == other.mode && owner == other.owner && group == other.group;
    }
};

// What names a file (device and inode; on Windows volume serial and file
// index), what shows a change of its content, and the attributes a new copy
// of it gets. Unchanged since an earlier look when the same file, not written
// to in between as far as its status shows: a file replaced by another, or
// appended to or rewritten in place with a new time stamp, has changed.
struct file_info {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, in the platform's ticks
    // Last status change (ctime); on Windows of anything, attributes and
    // access list too.
    std::int64_t changed = 0;
    native_info native;

    bool unchanged_since(const file_info& earlier) const
    {
        return device == earlier.device && index == earlier.index && size == earlier.size &&
               modified == earlier.modified && changed == earlier.changed;
    }
};

// Where a file is: its directory, held open (POSIX; none on Windows), and
// its name there (on Windows the full path). Every step after the start
// goes through the held directory, so a directory renamed or swapped for a
// link meanwhile redirects nothing.
struct place {
    handle directory;
    path_string name;
};

// How taking the file for a run ended: it is this run's; another run of
// these tools holds it (refused at once, never waited for); what was opened
// is no regular file; the name led elsewhere once the lock was taken
// (another program put a new file there: the run starts over on it); or a
// step failed for `failure`.
enum class claim { taken, held_by_another_run, not_regular, moved, failed };

struct claim_result {
    claim status = claim::taken;
    fault failure;

    claim_result() = default;
    claim_result(claim what) : status(what) {}
    claim_result(const fault& failed)
        : status(failed ? claim::failed : claim::taken), failure(failed)
    {}
};

// Finds the file `name` names from the current directory, one component and
// one link at a time (at most 40 links). Like the kernel's
// protected_symlinks, refuses to follow a link that another user planted in
// a world-writable sticky directory (such as /tmp). A link stays a link: the
// place is its final target's. On Windows another run holding the name
// refuses here, before the file is touched.
claim_result resolve(const path_char* name, place& found);

// Whether a failure of resolve, describe_by_name or open_for_reading is the file's own
// condition: it does not exist, this user may not open it, or a link to it
// loops or is refused. Anything else (no descriptors or memory left, an I/O
// error, another program's lock) is a failure with a cause of its own.
bool is_file_condition(const fault& failed);

// Describes the file at `where` now, a link not followed, without opening it.
fault describe_by_name(const place& where, file_info& info);
// Opens the file at `where` for reading, without following a link put there
// since it was resolved, describes what was opened, refuses it unless it is
// a regular file, and takes the lock that keeps other runs of these tools
// off it while `file` is open (a file system without locks leaves the checks
// before the rename as the only guard); then looks the name up again, so
// that the lock is on the file the name leads to (moved if not). Never waits
// for a FIFO's writer; another program's lease on the file is waited out for
// a few seconds, then refused as in use. Windows shares only reading with
// other programs while `file` is open.
claim_result open_for_reading(const place& where, handle& file, file_info& info);
// Reads up to `capacity` bytes; `got` is 0 at the end of the file.
fault read(const handle& file, char* buffer, std::size_t capacity, std::size_t& got);
// The same from `offset`. The position plain reads go on from is left alone
// on POSIX and moved on Windows, so plain reads come first (the re-check
// reads at offsets after the token is read).
fault read_at(const handle& file, std::uint64_t offset, char* buffer, std::size_t capacity,
              std::size_t& got);

#ifdef _WIN32
// Why a rename over the file at `where` (described by `expected` when it
// was read) was refused with the system's `error`. Access denied comes of a
// want of permission, of a holder (even for its attributes only, or through
// a mapped view whose handle it closed) and of a file being renamed or
// deleted: the name gone, leading to another file, or refused even to a
// look that asks for nothing (a file being deleted) is a change.
fault rename_refusal(std::uint32_t error, const place& where, const file_info& expected);
#endif

// Refuses what a write in place would be refused: a file the user may not
// write, or (POSIX) another user's file.
fault may_replace(const place& where);

// The step of the commit that failed; `remaking`: no way of naming the
// unnamed file works here, and the run makes a named one from create() on.
// The last two follow a change found after the exchange: the undo found
// another program's file where the run's own should be and kept it under a
// name of its own (kept_theirs), or the undo failed, the result staying in
// place (undoing).
enum class commit_step {
    naming,
    remaking,
    closing,
    checking,
    renaming,
    syncing_directory,
    kept_theirs,
    undoing
};

struct commit_result {
    commit_step step = commit_step::naming;
    fault failure;

    explicit operator bool() const { return static_cast<bool>(failure); }
};

// Which name a temporary file starts with: none where the file system allows
// (Linux O_TMPFILE), or one from the start.
enum class naming { unnamed_first, named };

// The new content of a file, beside it in its directory: created, written,
// given attributes, synced, then put in the old file's place or discarded,
// by its destructor if nobody did. Held by its run for its whole life
// (POSIX: locked; Windows: shared with no one), so that no other run takes it
// for a leftover. Its name is fixed, from the file's own ("text.txt.~b64~"),
// and random ("text.txt.~b64." and 12 letters or digits) only where that
// name is taken by something this run may not remove. On Windows the system
// deletes it with its handle if the run ends before the commit: marked so
// just after it was made, or asked in the creating call (none: not at all).
enum class deletion { none, marked, on_close };

// Its states:
//
//   unnamed --prepare()--> named --put_in_place()--> in_place
//      (create() makes it named where it cannot be unnamed)
//   named --put_in_place(): another program's file found where the run's
//           own should be, or the swap back failed--> theirs_kept
//   named --discard(): the name would not go--> not_removed
//   unnamed, named --discard()--> unnamed, with no file
//
// Another program's file kept, and a file not removed, is named in the
// failure's message and never touched again.
class temporary_file {
public:
    explicit temporary_file(const place& beside) : place_(beside) {}
    ~temporary_file() { discard(); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Makes it beside `old`, which outlives it (what an earlier run left at
    // the fixed name went already: remove_leftovers).
    fault create(const file_info& old, naming how = naming::unnamed_first);
    fault write(const char* data, std::size_t size) { return write_all(file_.get(), data, size); }
    // Gives it the old file's (described by `old`, open as `from`) permission
    // bits, exactly its access control list and user attributes and, as far
    // as the user may, its owner and group.
    fault copy_attributes(const file_info& old, const handle& from);
    fault sync();

    // The commit, in two steps with the caller's own check of the content
    // between them. First: named where it had no name yet; `remaking` where
    // it cannot be (the unnamed file is gone then).
    commit_result prepare();
    // Then, at once: puts it in the place of the file open as `working`
    // provided that the name still leads to that file, its status is still
    // `expected` and it may still be replaced (checking, changed); nothing
    // slow comes between that last look and the rename. Where the system can
    // exchange the two names, the old file is looked at again where it then
    // stands, and a change since the last look exchanges them back. Closes
    // `working` (which ends its lock) and makes the rename durable. In place
    // once renamed, even if the durability step then fails.
    commit_result put_in_place(handle& working, const file_info& expected);

    // Removes it unless in place; false if a named one stays behind, whose
    // name leftover_name() then gives.
    bool discard();
    // Its name in its directory, NUL-terminated (longest_temporary_name bytes
    // at most before the NUL).
    void leftover_name(char (&out)[longest_temporary_name + 1]) const;
    // After kept_theirs or undoing: where the other program's file stands.
    void theirs_name(char (&out)[longest_temporary_name + 1]) const;

private:
    enum class state { unnamed, named, in_place, theirs_kept, not_removed };

    template <class Make>
    fault give_name(Make make, commit_step& step);
    fault last_look(const handle& working, const file_info& expected) const;
    bool still_as_read(const handle& working, const file_info& expected) const;
    commit_result checked_exchange(handle& working, const file_info& expected);
    commit_result undo();
    void keep_theirs();

    const place& place_;
    handle file_;
    path_string name_;          // empty while unnamed
    path_string fixed_name_;    // the first name tried, from the file's own
    path_string removal_name_;  // where a name it removes goes first
    path_string theirs_;        // where another program's file went, if it was moved
    state state_ = state::unnamed;
    bool removal_stands_aside_ = false;   // not removed: it stands at removal_name_
    deletion deletion_ = deletion::none;  // Windows: until put_in_place() keeps it
    handle directory_lock_;               // held from the last look to the end of any undo
    std::uint64_t attributes_ = 0;        // digest of the attributes copied; 0: none
};

// What an earlier run left at the tools' fixed names beside the file at
// `where` (open as `working`, described by `old`) goes, if it is a leftover:
// a regular file (any number of links: its other names keep its content)
// that no run holds, of this user or, for root, of `old`'s owner (the owner
// root gives its copies), looked at before anything is opened and removed
// only as the file looked at. Called by every run that takes the working
// file's lock, whatever it then does. Nothing else is removed, and no
// directory is listed.
void remove_leftovers(const place& where, const file_info& old, const handle& working);

}  // namespace file_ops

#endif
