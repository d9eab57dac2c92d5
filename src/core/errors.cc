#include "core/errors.h"

#include <memory>
#include <vector>

#include "crypto/errors.h"
#include "i18n/err.h"

namespace zelvo::core {

const Error& ErrUnknownSender() {
  static const Error err = i18n::E("err.core.unknownSender");
  return err;
}

const Error& ErrAlreadyContact() {
  static const Error err = i18n::E("err.core.alreadyContact");
  return err;
}

const Error& ErrOwnInvite() {
  static const Error err = i18n::E("err.core.ownInvite");
  return err;
}

const Error& ErrGroupOnly() {
  static const Error err = i18n::E("err.core.groupOnly");
  return err;
}

const Error& ErrStaleSeed() {
  static const Error err = i18n::E("err.core.staleSeed");
  return err;
}

const Error& ErrSigKey() {
  static const Error err = i18n::E("err.core.sigKey");
  return err;
}

const Error& ErrNoBox() {
  static const Error err = i18n::E("err.core.noBox");
  return err;
}

const Error& ErrServerReply() {
  static const Error err = i18n::E("err.core.serverReply");
  return err;
}

const Error& ErrRate() {
  static const Error err = i18n::E("err.core.rate");
  return err;
}

const Error& ErrSize() {
  static const Error err = i18n::E("err.core.size");
  return err;
}

const Error& ErrNoMany() {
  static const Error err = i18n::E("err.core.noMany");
  return err;
}

const Error& ErrBackupBad() {
  static const Error err = i18n::E("err.core.backupBad");
  return err;
}

const Error& ErrBackupCode() {
  static const Error err = i18n::E("err.core.backupCode");
  return err;
}

const Error& ErrBackupSecret() {
  static const Error err = i18n::E("err.core.backupSecret");
  return err;
}

const Error& ErrPeerOld() {
  static const Error err = i18n::E("err.core.peerOld");
  return err;
}

const Error& ErrBody() {
  static const Error err = i18n::E("err.core.body");
  return err;
}

const Error& ErrCallV1() {
  static const Error err = i18n::E("err.core.callV1");
  return err;
}

const Error& ErrBusy() {
  static const Error err = i18n::E("err.core.busy");
  return err;
}

const Error& ErrDevList() {
  static const Error err = i18n::E("err.core.devList");
  return err;
}

const Error& ErrDevStale() {
  static const Error err = i18n::E("err.core.devStale");
  return err;
}

const Error& ErrNotPrimary() {
  static const Error err = i18n::E("err.core.notPrimary");
  return err;
}

const Error& ErrDevFull() {
  static const Error err = i18n::E("err.core.devFull");
  return err;
}

const Error& ErrNoDevice() {
  static const Error err = i18n::E("err.core.noDevice");
  return err;
}

const Error& ErrUnknownDevice() {
  static const Error err = i18n::E("err.core.unknownDevice");
  return err;
}

const Error& ErrUseSealTo() {
  static const Error err = i18n::E("err.core.useSealTo");
  return err;
}

const Error& ErrTooBig() {
  static const Error err = i18n::E("err.core.tooBig");
  return err;
}

const Error& ErrBadCall() {
  static const Error err = i18n::E("err.core.badCall");
  return err;
}

const Error& ErrBadGroup() {
  static const Error err = i18n::E("err.core.badGroup");
  return err;
}

const Error& ErrHiddenGroup() {
  static const Error err = i18n::E("err.core.hiddenGroup");
  return err;
}

const Error& ErrReqText() {
  static const Error err = i18n::E("err.core.reqText");
  return err;
}

const Error& ErrNotAdmin() {
  static const Error err = i18n::E("err.core.notAdmin");
  return err;
}

const Error& ErrNotMember() {
  static const Error err = i18n::E("err.core.notMember");
  return err;
}

const Error& ErrGroupFull() {
  static const Error err = i18n::E("err.core.groupFull");
  return err;
}

const Error& ErrStaleGroup() {
  static const Error err = i18n::E("err.core.staleGroup");
  return err;
}

const Error& ErrLastAdmin() {
  static const Error err = i18n::E("err.core.lastAdmin");
  return err;
}

const Error& ErrNoGroup() {
  static const Error err = i18n::E("err.core.noGroup");
  return err;
}

const Error& ErrBadInvite() {
  static const Error err = i18n::E("err.core.badInvite");
  return err;
}

const Error& ErrInviteUnknown() {
  static const Error err = i18n::E("err.core.inviteUnknown");
  return err;
}

const Error& ErrInviteUsed() {
  static const Error err = i18n::E("err.core.inviteUsed");
  return err;
}

const Error& ErrInviteExpired() {
  static const Error err = i18n::E("err.core.inviteExpired");
  return err;
}

const Error& ErrInviteGone() {
  static const Error err = i18n::E("err.core.inviteGone");
  return err;
}

const Error& ErrDecrypt() { return crypto::ErrDecrypt(); }

const Error& ErrLinkCode() {
  static const Error err = i18n::E("err.core.linkCode");
  return err;
}

const Error& ErrLinkExpired() {
  static const Error err = i18n::E("err.core.linkExpired");
  return err;
}

const Error& ErrLink() {
  static const Error err = i18n::E("err.core.link");
  return err;
}

const Error& ErrMediaSize() {
  static const Error err = i18n::E("err.core.mediaSize");
  return err;
}

const Error& ErrTooManySkipped() {
  static const Error err = i18n::E("err.core.tooManySkipped");
  return err;
}

const Error& ErrRecords() {
  static const Error err = i18n::E("err.core.records");
  return err;
}

const Error& ErrResetStale() {
  static const Error err = i18n::E("err.core.resetStale");
  return err;
}

const Error& ErrVault() {
  static const Error err = i18n::E("err.core.vault");
  return err;
}

const Error& ErrStoreBusy() {
  static const Error err = i18n::E("err.core.storeBusy");
  return err;
}

const Error& ErrStoreFrozen() {
  static const Error err = i18n::E("err.core.storeFrozen");
  return err;
}

const Error& ErrStoreClosed() {
  static const Error err = i18n::E("err.core.storeClosed");
  return err;
}

const Error& ErrChunk() {
  static const Error err = i18n::E("err.core.chunk");
  return err;
}

const Error& ErrStream() {
  static const Error err = i18n::E("err.core.stream");
  return err;
}

const Error& ErrTransfer() {
  static const Error err = i18n::E("err.core.transfer");
  return err;
}

const Error& ErrTransferCode() {
  static const Error err = i18n::E("err.core.transferCode");
  return err;
}

const Error& ErrTransferOld() {
  static const Error err = i18n::E("err.core.transferOld");
  return err;
}

const Error& ErrPQState() {
  static const Error err = i18n::E("err.core.pqState");
  return err;
}

namespace {

class BoxGone final : public ErrorNode {
 public:
  BoxGone() : parts_{ErrNoBox(), i18n::E("err.core.serverReply")} {}
  std::string Message() const override { return parts_[0].Message() + " (" + parts_[1].Message() + ")"; }
  std::span<const Error> Wrapped() const override { return parts_; }

 private:
  std::vector<Error> parts_;
};

}  // namespace

const Error& ErrNotifyKey() {
  static const Error err = Error::New("core: ключ уведомлений должен быть 32 байта");
  return err;
}

const Error& ErrBoxGone() {
  static const Error err(std::make_shared<const BoxGone>());
  return err;
}

}  // namespace zelvo::core
