// The temporary file's policy, once for both platforms, over the small steps
// of temporary_steps.h: which names it tries, what counts as a leftover, the
// last look before the swap, and what discard() removes.
#include "file_ops.h"
#include "temporary_steps.h"

#include <utility>

namespace file_ops {

namespace {

constexpr fault changed_fault{cause::changed, 0};

// A name no other process can guess and take first.
fault random_name(const place& beside, path_string& name)
{
    unsigned char bytes[temporary_random_symbols] = {};
    if (const fault failed = steps::random_bytes(bytes, sizeof bytes)) {
        return failed;
    }
    path_string suffix = temporary_random_marker;
    for (const unsigned char byte : bytes) {
        suffix += static_cast<path_char>(
            temporary_name_symbols[byte % (sizeof temporary_name_symbols - 1)]);
    }
    name = steps::name_beside(beside, suffix);
    return {};
}

}  // namespace

// A run killed, or a power cut, between naming its temporary file and the
// rename (or, after an exchange, before the old file's name went) leaves the
// fixed name behind. Removed if it is a leftover: a regular file with no
// other link that no live run holds, of this user or, for root, of the old
// file's owner; such a file holds nothing but a result this run makes
// again, or the old content the run replaced. Looked at through what was
// opened. Called under the working file's lock: no other run of these tools
// on that file is between those steps. True if it was removed, or marked to
// go.
bool temporary_file::remove_leftover(const path_string& name) const
{
    handle opened;
    steps::leftover_facts found;
    if (!steps::open_leftover(place_, name, *old_, opened, found) || !found.regular ||
        found.links != 1 || found.owner == steps::owner_kind::other ||
        steps::held_by_live_run(opened)) {
        return false;
    }
    steps::remove_opened(place_, name, opened);
    return true;
}

// Names the file by `make` (a steps::attempt_result of one name): the fixed
// name, again once what an earlier run left there is removed, then random
// names while each is taken. The last try's fault where none was made, and
// `step` says whether naming failed (naming) or cannot work here (remaking).
template <class Make>
fault temporary_file::give_name(Make make, commit_step& step)
{
    path_string name = fixed_name_;
    steps::attempt_result tried = make(name);
    if (tried.status == steps::attempt::name_taken) {
        const bool removed = remove_leftover(name);
        tried = make(name);
        // A leftover marked to go stays while another program (an indexer,
        // a virus scanner) holds it, and the name refuses access until then:
        // taken still.
        if (removed && tried.status == steps::attempt::failed &&
            tried.failure.why == cause::permission_denied) {
            tried.status = steps::attempt::name_taken;
        }
    }
    for (int attempt = 0;
         attempt < random_name_attempts && tried.status == steps::attempt::name_taken; ++attempt) {
        if (const fault failed = random_name(place_, name)) {
            return failed;
        }
        tried = make(name);
    }
    if (tried.status != steps::attempt::made) {
        step = tried.status == steps::attempt::impossible ? commit_step::remaking
                                                          : commit_step::naming;
        return tried.failure;
    }
    name_ = std::move(name);
    state_ = state::named;
    return {};
}

fault temporary_file::create(const file_info& old, naming how)
{
    if (const fault refused = steps::refuse_unremovable(place_)) {
        return refused;
    }
    old_ = &old;
    fixed_name_ = steps::name_beside(place_, temporary_fixed_suffix);
    file_.reset();
    if (how == naming::unnamed_first) {
        const steps::attempt_result made = steps::create_unnamed(place_, file_);
        if (made.status == steps::attempt::made) {
            // What an earlier run left at the fixed name goes now, not only
            // if this run gets as far as naming its own.
            remove_leftover(fixed_name_);
            return {};
        }
        if (made.status != steps::attempt::impossible) {
            return made.failure;
        }
    }
    // Every name is made before the file it names, and the file owned at
    // once: memory that runs out leaves no file behind.
    commit_step step = commit_step::naming;
    return give_name(
        [this](const path_string& name) {
            return steps::create_named(place_, name, file_, deletion_);
        },
        step);
}

fault temporary_file::write(const char* data, std::size_t size)
{
    return write_all(file_.get(), data, size);
}

fault temporary_file::copy_attributes(const file_info& old, const handle& from)
{
    return steps::copy_attributes(file_, old, from);
}

fault temporary_file::sync()
{
    return steps::sync(file_);
}

commit_result temporary_file::prepare()
{
    if (state_ != state::unnamed) {
        return {};  // named from the start
    }
    commit_step step = commit_step::naming;
    const fault failed = give_name(
        [this](const path_string& name) { return steps::link_unnamed(place_, file_, name); }, step);
    if (failed && step == commit_step::remaking) {
        file_.reset();
    }
    return failed ? commit_result{step, failed} : commit_result{};
}

// The last look, with nothing slow after it: the name still leads to the
// file read, and that file's status is as it was.
fault temporary_file::last_look(const handle& working, const file_info& expected) const
{
    bool same = false;
    if (const fault failed = steps::leads_to(place_, place_.name, expected, same)) {
        return failed;
    }
    file_info now;
    if (const fault failed = steps::describe(working, now)) {
        return failed;
    }
    return same && now == expected ? fault{} : changed_fault;
}

// After an exchange: the temporary name leads to the file read, whose size
// and time of last write are as read (its status-change time is left out:
// the exchange changed it). A failure to look counts as a change: the other
// program's work must not be lost to a question that went unanswered.
bool temporary_file::still_as_read(const handle& working, const file_info& expected) const
{
    bool same = false;
    file_info now;
    return !steps::leads_to(place_, name_, expected, same) && same &&
           !steps::describe(working, now) && now.size == expected.size &&
           now.modified == expected.modified;
}

fault temporary_file::checked_exchange(handle& working, const file_info& expected)
{
    if (const fault failed = steps::exchange_names(place_, name_)) {
        if (!steps::cannot_exchange(failed)) {
            return failed;
        }
        // No exchange here: the plain rename, which a change made since the
        // last look cannot stop.
        if (const fault renamed = steps::rename_over(place_, name_, file_, working, expected)) {
            return renamed;
        }
        state_ = state::in_place;
        return {};
    }
    // The old name's file now stands at the temporary name. Another
    // program's file put there, or a write since the last look, goes back.
    if (!still_as_read(working, expected)) {
        if (const fault failed = steps::exchange_names(place_, name_)) {
            // The other program's file stays under the temporary name, named
            // in the message, and is never removed.
            state_ = state::left_behind;
            return failed;
        }
        return changed_fault;
    }
    state_ = state::in_place;
    // A power cut before this leaves the old file under the temporary name,
    // a leftover the next run removes.
    steps::remove_name(place_, name_);
    return {};
}

commit_result temporary_file::put_in_place(handle& working, const file_info& expected)
{
    if (const fault failed = last_look(working, expected)) {
        return {failed.why == cause::changed ? commit_step::checking : commit_step::renaming,
                failed};
    }
    // Asked again: the file may have been made read-only meanwhile.
    if (const fault failed = may_replace(place_)) {
        return {commit_step::renaming, failed};
    }
    if (const fault failed = steps::close_for_rename(file_, deletion_, working)) {
        return {commit_step::closing, failed};
    }
    deletion_ = deletion::none;
    if (const fault failed = checked_exchange(working, expected)) {
        return {failed.why == cause::changed ? commit_step::checking : commit_step::renaming,
                failed};
    }
    // The locks end only now that the new file is in place.
    file_.reset();
    working.reset();
    if (const fault failed = steps::sync_rename(place_)) {
        return {commit_step::syncing_directory, failed};
    }
    return {};
}

bool temporary_file::discard()
{
    switch (state_) {
    case state::unnamed:
    case state::in_place:
        file_.reset();
        return true;
    case state::left_behind:
    case state::not_removed:
        file_.reset();
        return false;
    case state::named:
        break;
    }
    if (steps::remove_own(place_, name_, file_)) {
        name_.clear();
        state_ = state::unnamed;
        return true;
    }
    // Left for good: the message that names it must stay true, so the
    // destructor does not try again.
    state_ = state::not_removed;
    return false;
}

void temporary_file::leftover_name(char (&out)[longest_temporary_name + 1]) const
{
    steps::name_for_message(name_, out);
}

}  // namespace file_ops
