// The small steps under the temporary file's one sequence (temporary_file.cpp),
// each written once per platform in file_ops_linux.cpp or file_ops_windows.cpp.
// A step one platform does not need is a no-op there. Private to the platform
// layer.
#ifndef BASE64_TEMPORARY_STEPS_H
#define BASE64_TEMPORARY_STEPS_H

#include "file_ops.h"

namespace file_ops::steps {

// How one try at making or linking a name ended.
enum class attempt {
    made,
    name_taken,  // something is there already: the next name is tried
    impossible,  // the system has no such step here: nothing was made
    failed,
};

struct attempt_result {
    attempt status = attempt::made;
    fault failure;
};

// The status of the file open as `file`.
fault describe_open(const handle& file, file_info& info);
// Whether `name`, beside `where`'s file, leads to the file `expected`
// describes (device and index, a link not followed); false if it leads
// elsewhere or nowhere. A failure to look for another cause is its fault.
fault leads_to(const place& where, const path_string& name, const file_info& expected, bool& same);

// `where`'s file's name, cut so that it and `suffix` fit the platform's
// limit on a name, then `suffix` (on Windows as a full path).
path_string name_beside(const place& where, const path_string& suffix);
// Fills `bytes` from the system's random source.
fault random_bytes(unsigned char* bytes, std::size_t size);

// Refuses a directory whose entries could not be renamed over or removed.
fault refuse_unremovable(const place& where);
// A new file with no name yet (Linux O_TMPFILE), held by this run.
attempt_result create_unnamed(const place& where, handle& file);
// A new file of `name`, only if the name is free, held by this run; on
// Windows deleted with its handle (`how`: the way that took).
attempt_result create_named(const place& where, const path_string& name, handle& file,
                            deletion& how);
// Gives the unnamed `file` the name `name`; impossible where no way of
// linking works here.
attempt_result link_unnamed(const place& where, const handle& file, const path_string& name);

// What a name that an earlier run may have left leads to.
enum class owner_kind { runner, old_files_owner, other };
struct leftover_facts {
    bool regular = false;  // a plain file: no directory, link or device
    owner_kind owner = owner_kind::other;
    // The result in place names it as another program's file, which an undo
    // could not move off the fixed name.
    bool theirs = false;
};
// Describes what `name` leads to, a link not followed, without opening it
// (a FIFO's waiting writer would be let through); false if nothing is there.
// `working`: the working file, open.
bool look_at_leftover(const place& where, const path_string& name, const file_info& old,
                      const handle& working, leftover_facts& facts);
// Opens `name`, a link not followed, for looking at and removing, and
// describes it; false if nothing can be opened there (on Windows also a
// file a live run holds, as it shares it with no one).
bool open_leftover(const place& where, const path_string& name, const file_info& old,
                   handle& opened, leftover_facts& facts);
// Whether a live run holds the opened file (takes its lock if none does).
bool held_by_live_run(const handle& opened);

// How a removal of a name the run did not just make ended.
enum class removal { removed, not_the_file, stays, stays_aside };
// Removes `name` only if it leads to the file `expected`: on Linux it first
// moves (RENAME_NOREPLACE) to `aside`, where nothing another program renames
// onto `name` meanwhile can stand, is looked at there and unlinked, or put
// back when it is another file (stays_aside: it could not be unlinked
// there); on Windows it is opened, checked and removed through that handle.
removal remove_if_same(const place& where, const path_string& name, const path_string& aside,
                       const file_info& expected);
// Moves `from` to `to` only if `to` is free (name_taken if not).
attempt_result move_to_free_name(const place& where, const path_string& from,
                                 const path_string& to);
// Where an undo could not move another program's file off `name`: the
// result open as `result` names that file for later runs' clean-up.
void mark_theirs(const place& where, const path_string& name, const handle& result);

// Locks `where`'s directory against other runs' clean-ups and exchanges
// there while `lock` is open: waited for a few seconds, then in use; left
// unlocked (`locked` false) where the system cannot lock it.
fault lock_directory(const place& where, handle& lock, bool& locked);

// The temporary file given the old one's attributes; `copied`: a digest of
// the kept attributes copied (0 where none are kept here).
fault copy_attributes(const handle& to, const file_info& old, const handle& from,
                      std::uint64_t& copied);
// The same digest of `file`'s kept attributes as they are now.
fault attributes_digest(const handle& file, std::uint64_t& digest);
fault sync(const handle& file);

// What must be undone before a rename (Windows: the temporary file's
// deletion with its handle, so that it is spared from then on).
fault close_for_rename(handle& temporary, deletion how, handle& working);
// The files of `name` and of `where` swapped in one step; a fault that
// cannot_exchange() accepts where the system cannot.
fault exchange_names(const place& where, const path_string& name);
bool cannot_exchange(const fault& failed);
// Whether a rename's failure says a name is not there (renamed away, deleted).
bool is_gone(const fault& failed);
// `name`, open as `temporary`, renamed over `where`'s file, open as
// `working` and described by `expected` when read (Windows: through the
// temporary file's handle, `working` held as long as the system lets the
// rename succeed, and closed).
fault rename_over(const place& where, const path_string& name, handle& temporary, handle& working,
                  const file_info& expected);
// Removes the run's own file `name`, open as `file`, and closes it, only
// if the name still leads to it (Linux: by the checked removal, through
// `aside`; Windows: through the handle, wherever the file now is).
removal remove_own(const place& where, const path_string& name, const path_string& aside,
                   handle& file);
// Makes the rename durable (Linux: syncs the directory, through `directory`
// if it is open, which is then closed; Windows' rename is written through).
fault sync_rename(const place& where, handle& directory);
// `name` as a message shows it: its last component, in UTF-8 on Windows.
void name_for_message(const path_string& name, char (&out)[longest_temporary_name + 1]);

}  // namespace file_ops::steps

#endif
