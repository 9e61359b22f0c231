// The temporary file's policy, once for both platforms, over the small steps
// of temporary_steps.h: which names it tries, what counts as a leftover, the
// last look before the swap, the look after it and the undo, and what
// discard() removes. Whatever moves or removes a name checks, just before,
// that it leads to the file meant; another program's file is never removed.
#include "file_ops.h"
#include "temporary_steps.h"

#include <new>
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

// A run killed, or a power cut, from naming its temporary file to the end of
// the commit leaves the fixed name behind (the new file before the exchange,
// the old one after it), or, in the instant of a removal, the removal name.
// A leftover there holds nothing but a result this run makes again, or the
// old content the run replaced. Under the directory's lock, so that no other
// run's exchange has parked a save at the fixed name; where the directory
// cannot be locked nothing is removed: a stray file is better than another
// program's save lost.
void remove_leftovers(const place& where, const file_info& old, const handle& working)
{
    const path_string names[] = {steps::name_beside(where, temporary_removal_suffix),
                                 steps::name_beside(where, temporary_fixed_suffix)};
    const auto may_be_leftover = [&](const path_string& name) {
        steps::leftover_facts found;
        return steps::look_at_leftover(where, name, old, working, found) && found.regular &&
               found.owner != steps::owner_kind::other && !found.theirs;
    };
    // Almost always neither name holds anything: then nothing is locked.
    if (!may_be_leftover(names[0]) && !may_be_leftover(names[1])) {
        return;
    }
    handle lock;
    bool locked = false;
    if (steps::lock_directory(where, lock, locked) || !locked) {
        return;
    }
    // The removal name first, so that the fixed name's removal finds it free.
    for (const path_string& name : names) {
        handle opened;
        steps::leftover_facts found;
        file_info status;
        if (!may_be_leftover(name) || !steps::open_leftover(where, name, old, opened, found) ||
            !found.regular || found.owner == steps::owner_kind::other ||
            steps::held_by_live_run(opened) || steps::describe_open(opened, status)) {
            continue;
        }
        // Closed first (on Windows it shares nothing); no run takes an
        // existing file for its own. One that made this file and has yet to
        // lock it has a working file that is no longer at the name (this run
        // holds the one there locked): its last look refuses all the same.
        opened.reset();
        static_cast<void>(steps::remove_if_same(where, name, names[0], status));
    }
}

// Names the file by `make` (a steps::attempt_result of one name): the fixed
// name, then random names while each is taken. The last try's fault where
// none was made, and `step` says whether naming failed or cannot work here.
template <class Make>
fault temporary_file::give_name(Make make, commit_step& step)
{
    path_string name = fixed_name_;
    steps::attempt_result tried = make(name);
    // A leftover marked to go (Windows) stays while another program (an
    // indexer, a virus scanner) holds it, and the name refuses access until
    // then: taken still, for one more name to be tried.
    if (tried.status == steps::attempt::failed && tried.failure.why == cause::permission_denied) {
        tried.status = steps::attempt::name_taken;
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

fault temporary_file::create(const file_info&, naming how)
{
    if (const fault refused = steps::refuse_unremovable(place_)) {
        return refused;
    }
    // Made now: nothing after the exchange may fail for want of memory.
    fixed_name_ = steps::name_beside(place_, temporary_fixed_suffix);
    removal_name_ = steps::name_beside(place_, temporary_removal_suffix);
    file_.reset();
    if (how == naming::unnamed_first) {
        const steps::attempt_result made = steps::create_unnamed(place_, file_);
        if (made.status == steps::attempt::made) {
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

fault temporary_file::copy_attributes(const file_info& old, const handle& from)
{
    return steps::copy_attributes(file_, old, from, attributes_);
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
    if (const fault failed = steps::describe_open(working, now)) {
        return failed;
    }
    return same && now.unchanged_since(expected) ? fault{} : changed_fault;
}

// After an exchange: the temporary name leads to the file read, whose size,
// time of last write, permission bits, owner, group and kept attributes are
// as read and copied (its status-change time is left out: the exchange
// changed it). A failure to look counts as a change: the other program's
// work must not be lost to a question that went unanswered.
bool temporary_file::still_as_read(const handle& working, const file_info& expected) const
{
    bool same = false;
    file_info now;
    std::uint64_t attributes = 0;
    return !steps::leads_to(place_, name_, expected, same) && same &&
           !steps::describe_open(working, now) && now.size == expected.size &&
           now.modified == expected.modified && now.native.same_access(expected.native) &&
           (attributes_ == 0 ||
            (!steps::attributes_digest(working, attributes) && attributes == attributes_));
}

// Another program's file stands at the temporary name: moved to a random
// name, which no run ever takes for a leftover; where it cannot be moved (a
// directory where nothing can be renamed), it stays, and the result in place
// names it for later runs. theirs_name() says where it is either way.
void temporary_file::keep_theirs()
{
    state_ = state::theirs_kept;
    try {
        path_string away;
        for (int attempt = 0; attempt < random_name_attempts; ++attempt) {
            if (random_name(place_, away)) {
                break;
            }
            const steps::attempt_result moved = steps::move_to_free_name(place_, name_, away);
            if (moved.status == steps::attempt::made) {
                theirs_ = std::move(away);
                return;
            }
            if (moved.status != steps::attempt::name_taken) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for a name: it stays where it is, named as below.
    }
    steps::mark_theirs(place_, name_, file_);
}

// The other program's file, or its change, goes back to the name, and only
// the run's own file moves: the name must still lead to it before the
// exchange back, and the temporary name to it after.
commit_result temporary_file::undo()
{
    file_info own;
    bool ours = false;
    if (steps::describe_open(file_, own) || steps::leads_to(place_, place_.name, own, ours) ||
        !ours) {
        // Another save landed on the result: it stays in place.
        keep_theirs();
        return {commit_step::kept_theirs, changed_fault};
    }
    if (const fault failed = steps::exchange_names(place_, name_)) {
        keep_theirs();
        return {commit_step::undoing, failed};
    }
    if (steps::leads_to(place_, name_, own, ours) || !ours) {
        // A save landed in the instant of the exchange back, and was put
        // where the run's own file should be.
        keep_theirs();
        return {commit_step::kept_theirs, changed_fault};
    }
    // As before the exchange: discard() removes the run's own file.
    return {commit_step::checking, changed_fault};
}

commit_result temporary_file::checked_exchange(handle& working, const file_info& expected)
{
    if (const fault failed = steps::exchange_names(place_, name_)) {
        // Renamed away or deleted since the last look (an editor's backup
        // step): a change, with nothing to undo.
        if (steps::is_gone(failed)) {
            return {commit_step::checking, changed_fault};
        }
        if (!steps::cannot_exchange(failed)) {
            return {commit_step::renaming, failed};
        }
        // No exchange here: the plain rename, which a change made since the
        // last look cannot stop.
        if (const fault renamed = steps::rename_over(place_, name_, file_, working, expected)) {
            return {commit_step::renaming, renamed};
        }
        state_ = state::in_place;
        return {};
    }
    // The old name's file now stands at the temporary name. Another
    // program's file put there, or a change since the last look, goes back.
    if (!still_as_read(working, expected)) {
        return undo();
    }
    state_ = state::in_place;
    // Only the old file goes. A power cut before this leaves it under the
    // temporary name, a leftover the next run removes.
    static_cast<void>(steps::remove_if_same(place_, name_, removal_name_, expected));
    return {};
}

commit_result temporary_file::put_in_place(handle& working, const file_info& expected)
{
    // No other run's clean-up or exchange in this directory from the last
    // look until the look after the exchange, and any undo, are done.
    bool locked = false;
    if (const fault busy = steps::lock_directory(place_, directory_lock_, locked)) {
        return {commit_step::renaming, busy};
    }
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
    if (const commit_result failed = checked_exchange(working, expected)) {
        if (state_ == state::theirs_kept) {
            // Names moved all the same: made as durable as they can be.
            static_cast<void>(steps::sync_rename(place_, directory_lock_));
        }
        return failed;
    }
    // The locks end only now that the new file is in place.
    file_.reset();
    working.reset();
    if (const fault failed = steps::sync_rename(place_, directory_lock_)) {
        return {commit_step::syncing_directory, failed};
    }
    return {};
}

bool temporary_file::discard()
{
    // Every state of the chart named, so that a new one cannot slip past.
    switch (state_) {
    case state::unnamed:
    case state::in_place:
    case state::theirs_kept:
        file_.reset();
        return true;
    case state::not_removed:
        file_.reset();
        return false;
    case state::named:
        break;
    }
    const steps::removal removed = steps::remove_own(place_, name_, removal_name_, file_);
    if (removed == steps::removal::removed || removed == steps::removal::not_the_file) {
        name_.clear();
        state_ = state::unnamed;
        return true;
    }
    // Left for good: the message that names it must stay true, so the
    // destructor does not try again.
    removal_stands_aside_ = removed == steps::removal::stays_aside;
    state_ = state::not_removed;
    return false;
}

void temporary_file::leftover_name(char (&out)[longest_temporary_name + 1]) const
{
    steps::name_for_message(removal_stands_aside_ ? removal_name_ : name_, out);
}

void temporary_file::theirs_name(char (&out)[longest_temporary_name + 1]) const
{
    steps::name_for_message(theirs_.empty() ? name_ : theirs_, out);
}

}  // namespace file_ops
