// The engine's inside, for the benchmarks only: they fill an engine's
// account, chats, outbox and queues without the network, read back what an
// operation left there, and call a room's operation directly. Each call
// takes the engine lock where the engine's own callers would hold it, so
// that it costs what it costs inside the engine; BuildLink, AdoptLink and
// Sweep take it themselves. Not safe beside an engine that runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/devices/device_desk.h"
#include "engine/devices/link_pack.h"
#include "engine/engine.h"
#include "engine/groups/group_queues.h"
#include "engine/media/media_queue.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

struct EngineBench {
  using Chats = std::map<std::string, core::Chat, std::less<>>;

  // The account, and with WithChats the chats held in memory, under the
  // lock; what `fn` changes is stored only by SaveAcc and the chats' own
  // writes.
  static void With(Engine& e, const std::function<void(core::Account&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_);
  }
  static void WithChats(Engine& e, const std::function<void(core::Account&, Chats&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_, e.chats_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.rec_.writeAcc();
  }
  // One contact per chat key, so that each chat is a row of the home list;
  // stores the account.
  static Status AddContacts(Engine& e, const std::vector<std::string>& chats) {
    std::lock_guard lock(e.mu_);
    for (size_t i = 0; i < chats.size(); ++i) {
      auto contact = std::make_shared<core::Contact>();
      contact->ID = chats[i];
      contact->Name = (i % 2 ? "Contact " : "Собеседник ") + std::to_string(i);
      e.acc_.Contacts.push_back(std::move(contact));
    }
    return e.rec_.saveAcc();
  }

  // Chats. AddLines appends the lines as a received or sent line would be
  // (Chat::Add) and stores the chat once; SetLines replaces the chat's
  // lines and stores it; SetChat replaces the chat in memory only.
  static Status AddLines(Engine& e, const std::string& chat, std::vector<core::Msg> lines) {
    std::lock_guard lock(e.mu_);
    core::Chat& c = e.rec_.chat(chat);
    for (core::Msg& m : lines) {
      if (!c.Add(std::move(m))) return Fail(Error::New("bench: line not added"));
    }
    return e.rec_.saveChat(chat);
  }
  static Status SetLines(Engine& e, const std::string& chat, std::vector<core::Msg> lines) {
    std::lock_guard lock(e.mu_);
    e.rec_.chat(chat).Msgs = std::move(lines);
    return e.rec_.saveChat(chat);
  }
  static void SetChat(Engine& e, const std::string& key, core::Chat chat) {
    std::lock_guard lock(e.mu_);
    e.rec_.chat(key) = std::move(chat);
  }
  static size_t ChatCount(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.chats_.size();
  }
  // Every line of every chat held in memory.
  static size_t Lines(Engine& e) {
    std::lock_guard lock(e.mu_);
    size_t n = 0;
    for (const auto& [key, chat] : e.chats_) n += chat.Msgs.size();
    return n;
  }
  static size_t LockedHomeRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.chatDesk_->homeRows().size();
  }
  static void Sweep(Engine& e) { e.chatDesk_->sweep(); }
  // Forgets each chat's known next expiry, so the next sweep reads every line.
  static void ForgetExpiries(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->sweepAt_.clear();
  }
  static Status PutMedia(Engine& e, const std::string& chat, const std::string& msg, ByteView data) {
    std::lock_guard lock(e.mu_);
    return e.media_->putMedia(chat, msg, data);
  }

  // The outbox.
  static std::vector<Outgoing> Outbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->out_;
  }
  static size_t OutboxRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->out_.size();
  }
  static void SetOutbox(Engine& e, std::vector<Outgoing> rows) {
    std::lock_guard lock(e.mu_);
    e.fanout_->out_ = std::move(rows);
  }
  static void AddToOutbox(Engine& e, std::vector<Outgoing> rows) {
    std::lock_guard lock(e.mu_);
    for (Outgoing& r : rows) e.fanout_->out_.push_back(std::move(r));
  }
  static void ClearOutbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.fanout_->out_.clear();
  }
  // Seals the body to the contact and queues it, as a one-to-one text is.
  static Status Text(Engine& e, const std::string& contact, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(contact);
    return e.fanout_->enqueueTo(*c, contact, b.ID, b, 0);
  }

  // The group queue of rows for members who are not contacts yet.
  static void SetPending(Engine& e, std::vector<GroupPending> rows) {
    std::lock_guard lock(e.mu_);
    e.gq_->pend_ = std::move(rows);
  }
  static size_t Pending(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.gq_->pend_.size();
  }
  static void FlushPending(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    e.gq_->FlushPending(*e.acc_.ContactByID(contact));
  }

  // Binds the group call's peer KIDs 2, 3, ... to the members in turn, as
  // their join claims would.
  static void Claim(Engine& e, const std::string& group, const std::vector<std::string>& members) {
    std::lock_guard lock(e.mu_);
    activeCall& r = e.groupCalls_->calls_.at(group);
    for (size_t i = 0; i < members.size(); ++i) r.claim(static_cast<int64_t>(i) + 2, members[i], "", core::DevID{});
  }

  // The receive cursor, and how long receive batches held the lock.
  static int64_t Cursor(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.s_.After;
  }
  static Receiver::LockTimes LockTimes(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.recv_->batchLock_;
  }

  // The account pack.
  static Result<BuiltLink> BuildLink(Engine& e, ByteView key) { return e.devs_->buildLink(key); }
  static Status AdoptLink(Engine& e, ByteView pack, ByteView key) { return e.devs_->adoptLink(pack, key); }
};

}  // namespace zelvo::engine
