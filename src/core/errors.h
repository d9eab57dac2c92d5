// The error values of the protocol package. Each is made once, on first use,
// and every call gives back that very value; callers test for one with
// Error::Is, which also matches a fresh error of the same key made with
// parameters where it is raised. Messages read in Russian. Safe to call from
// any thread.
#pragma once

#include "base/error.h"

namespace zelvo::core {

// err.core.unknownSender: message from an unknown sender.
const Error& ErrUnknownSender();
// err.core.alreadyContact: this person is already in your contacts.
const Error& ErrAlreadyContact();
// err.core.ownInvite: this is your own invite.
const Error& ErrOwnInvite();
// err.core.groupOnly: you can message them directly once your contact request is accepted.
const Error& ErrGroupOnly();
// err.core.staleSeed: core: seed is from a different transition.
const Error& ErrStaleSeed();
// err.core.sigKey: signing key announcement rejected.
const Error& ErrSigKey();
// err.core.noBox: mailbox not found.
const Error& ErrNoBox();
// err.core.serverReply: Zelvo server reply.
const Error& ErrServerReply();
// err.core.rate: too fast, please wait.
const Error& ErrRate();
// err.core.size: invalid packet size.
const Error& ErrSize();
// err.core.noMany: server without batch sending.
const Error& ErrNoMany();
// err.core.backupBad: this isn't a Zelvo backup, or the file is damaged.
const Error& ErrBackupBad();
// err.core.backupCode: wrong code or password (or the file is damaged).
const Error& ErrBackupCode();
// err.core.backupSecret: the code is 30 digits; your own password must be at least 12 characters.
const Error& ErrBackupSecret();
// err.core.peerOld: the other person has an old version of Zelvo.
const Error& ErrPeerOld();
// err.core.body: invalid message.
const Error& ErrBody();
// err.core.callV1: call without a post-quantum key with a contact who uses post-quantum protection.
const Error& ErrCallV1();
// err.core.busy: a call is already in progress.
const Error& ErrBusy();
// err.core.devList: device list rejected.
const Error& ErrDevList();
// err.core.devStale: outdated device list or device introduction.
const Error& ErrDevStale();
// err.core.notPrimary: this can only be done on your phone.
const Error& ErrNotPrimary();
// err.core.devFull: 8 devices are already linked.
const Error& ErrDevFull();
// err.core.noDevice: the other person has no such device, or their device list is unknown.
const Error& ErrNoDevice();
// err.core.unknownDevice: message from a device that isn't in the known list.
const Error& ErrUnknownDevice();
// err.core.useSealTo: core: on a linked device and to your own devices, only SealTo.
const Error& ErrUseSealTo();
// err.core.tooBig: the message is too large.
const Error& ErrTooBig();
// err.core.badCall: invalid group call data.
const Error& ErrBadCall();
// err.core.badGroup: invalid group state.
const Error& ErrBadGroup();
// err.core.hiddenGroup: the group is hidden on your phone.
const Error& ErrHiddenGroup();
// err.core.reqText: request message must be at most 1000 bytes.
const Error& ErrReqText();
// err.core.notAdmin: only a group admin can do this.
const Error& ErrNotAdmin();
// err.core.notMember: the sender isn't a group member.
const Error& ErrNotMember();
// err.core.groupFull: a group can have at most 50 members.
const Error& ErrGroupFull();
// err.core.staleGroup: outdated group state.
const Error& ErrStaleGroup();
// err.core.lastAdmin: a group must keep at least one admin.
const Error& ErrLastAdmin();
// err.core.noGroup: group not found.
const Error& ErrNoGroup();
// err.core.badInvite: the invite is damaged.
const Error& ErrBadInvite();
// err.core.inviteUnknown: invite not found.
const Error& ErrInviteUnknown();
// err.core.inviteUsed: the invite has already been used.
const Error& ErrInviteUsed();
// err.core.inviteExpired: the invite has expired.
const Error& ErrInviteExpired();
// err.core.inviteGone: the invite has already been used or has expired.
const Error& ErrInviteGone();
// err.core.decrypt: couldn't decrypt.
const Error& ErrDecrypt();
// err.core.linkCode: this isn't a Zelvo linking QR code.
const Error& ErrLinkCode();
// err.core.linkExpired: the linking QR code has expired — show a new one.
const Error& ErrLinkExpired();
// err.core.link: linking failed.
const Error& ErrLink();
// err.core.mediaSize: core: recording is empty or too long.
const Error& ErrMediaSize();
// err.core.tooManySkipped: too many messages skipped.
const Error& ErrTooManySkipped();
// err.core.records: records are damaged.
const Error& ErrRecords();
// err.core.resetStale: outdated or repeated restore of the other person.
const Error& ErrResetStale();
// err.core.vault: the key storage is unavailable.
const Error& ErrVault();
// err.core.storeBusy: the storage is already open.
const Error& ErrStoreBusy();
// err.core.storeFrozen: can't save data.
const Error& ErrStoreFrozen();
// err.core.storeClosed: the storage is closed.
const Error& ErrStoreClosed();
// err.core.chunk: core: STREAM chunk size is less than 1.
const Error& ErrChunk();
// err.core.stream: the file is damaged or truncated.
const Error& ErrStream();
// err.core.transfer: transfer failed.
const Error& ErrTransfer();
// err.core.transferCode: this isn't a Zelvo transfer QR code.
const Error& ErrTransferCode();
// err.core.transferOld: transfer QR code from an old version of Zelvo.
const Error& ErrTransferOld();
// err.core.pqState: the post-quantum half of a ratchet is in a state that
// cannot send (an epoch key out of turn, a missing or used-up chain).
const Error& ErrPQState();

// A mailbox the relay server itself says no longer exists: the noBox value
// and a serverReply error joined, with the message "<noBox> (<serverReply>)".
// It matches both keys, but neither of them matches it; the relay client
// returns this very value and the engine tests for it by identity (SameAs).
// Code() yields no text for it, since its words go beyond noBox's.
const Error& ErrBoxGone();

// A notification key that is not 32 bytes. It comes from a peer's or a
// device's record, so it is refused rather than trusted; the error has no
// text code (no page shows it on its own).
const Error& ErrNotifyKey();

}  // namespace zelvo::core
