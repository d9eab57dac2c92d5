// The engine's error values and fixed tables.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/chats/timer_texts.h"
#include "i18n/err.h"
#include "i18n/render.h"
#include "store/backup.h"

namespace zelvo::engine {
namespace {

// Pins the engine's error values, fixed texts and small lookup tables to literals written out
// here, so a changed key, wording or row fails a case. The error values are driven by one table:
// the loop calls the accessor of each row, compares the result with the row's key and text, then
// matches it against errors made fresh from the same key. The remaining cases call plain functions
// and compare what they return. No case opens an engine or leaves state for another, so their
// order does not matter.
struct ErrorCase {
  // Kept as a function pointer so the loop can call it twice and compare the two results; filling
  // the table calls none of the accessors.
  const Error& (*value)();
  // Used in both directions: expected as the code of the value, and fed to i18n::E to make a fresh
  // error that has to match it.
  const char* key;
  // Compared in full with Message(), which is asked without naming a language, so rewording a
  // message means editing its row too.
  const char* russian;
};

// The loop takes its length from this array, so covering another error needs only a row. Values
// tied to an error of core are checked in BorrowedValues instead.
const ErrorCase kErrors[] = {
      {&ErrRestoreBusy, "err.restore.busy", "черновик восстановления не пуст"},
      {&ErrChatPinLimit, "err.chat.pinLimit", "закрепить можно не больше 5 чатов"},
      {&ErrChatHidden, "err.chat.hidden", "чат скрыт: сначала верните его в список"},
      {&ErrChatBadMute, "err.chat.badMute", "неверный срок «без звука»"},
      {&ErrChatBadLook, "err.chat.badLook", "неверный цвет или узор"},
      {&ErrChatBadSound, "err.chat.badSound", "неверный звук"},
      {&ErrDevPhoneNotTold, "err.dev.phoneNotTold", "Нет связи — телефон узнает позже; отвяжите этот компьютер на телефоне: Настройки, Привязанные устройства"},
      {&ErrEditNotMine, "err.edit.notMine", "изменить или удалить у всех можно только своё сообщение"},
      {&ErrEditEmoji, "err.edit.emoji", "реакция — один значок (эмодзи), без букв и цифр"},
      {&ErrEditText, "err.edit.text", "сообщение пустое или слишком длинное"},
      {&ErrEditCaption, "err.edit.caption", "подпись к фото слишком длинная (не больше 1000 байт)"},
      {&ErrEditDelMax, "err.edit.delMax", "выберите от 1 до 100 сообщений"},
      {&ErrPhotoNoExport, "err.photo.noExport", "Это фото нельзя сохранить или переслать наружу: оно с таймером, «один раз» или из скрытого чата"},
      {&ErrPhotoNone, "err.photo.none", "фото нет"},
      {&ErrFanoutPhoneOnly, "err.fanout.phoneOnly", "У собеседника старая версия Zelvo — переписка с ним пока только на телефоне"},
      {&ErrFolderLimit, "err.folder.limit", "папок может быть не больше 10"},
      {&ErrFolderName, "err.folder.name", "название папки — от 1 до 32 знаков и не как у другой папки"},
      {&ErrFolderNone, "err.folder.none", "папка не найдена"},
      {&ErrFwdNone, "err.fwd.none", "это сообщение переслать нельзя"},
      {&ErrFwdTo, "err.fwd.to", "выберите от 1 до 5 чатов"},
      {&ErrFwdHidden, "err.fwd.hidden", "из скрытого чата пересылать можно только в скрытые чаты"},
      {&ErrFwdNoPhoto, "err.fwd.noPhoto", "фото ещё не загружено"},
      {&ErrFwdNoMedia, "err.fwd.noMedia", "запись ещё не загружена"},
      {&ErrGcallInCall, "err.gcall.inCall", "уже идёт звонок"},
      {&ErrGcallEnded, "err.gcall.ended", "звонок уже закончился"},
      {&ErrGroupNone, "err.group.none", "группа не найдена"},
      {&ErrGroupLeft, "err.group.left", "вы больше не в группе"},
      {&ErrGroupPhone, "err.group.phone", "В группе есть участник со старой версией Zelvo — менять группу можно только с телефона"},
      {&ErrGroupCallPhone, "err.group.callPhone", "В группе есть участники со старой версией Zelvo — войдите в звонок с телефона"},
      {&ErrGroupNoMember, "err.group.noMember", "участник не найден"},
      {&ErrGroupNotLinked, "err.group.notLinked", "участник ещё не связан с вами: подождите, пока он будет в сети"},
      {&ErrGroupGroupOnly, "err.group.groupOnly", "этот человек пока не в ваших контактах"},
      {&ErrContactNone, "err.contact.none", "контакт не найден"},
      {&ErrContactDeleteOnPhone, "err.contact.deleteOnPhone", "Удалить контакт можно только на телефоне — на компьютере он исчезнет сам"},
      {&ErrLinkBusy, "err.link.busy", "привязка уже идёт"},
      {&ErrLinkRefused, "err.link.refused", "привязку отменили на телефоне"},
      {&ErrLinkPc, "err.link.pc", "компьютер не принял переписку"},
      {&ErrLinkHost, "err.link.host", "компьютер открыт на другом сервере Zelvo"},
      {&ErrLinkGone, "err.link.gone", "компьютер не ответил — покажите на нём новый QR-код"},
      {&ErrLinkDisk, "err.link.disk", "хранилище для привязки не пустое"},
      {&ErrLinkTooBig, "err.link.tooBig", "переписки слишком много для привязки — её не перенести"},
      {&ErrLinkPack, "err.link.pack", "пакет не влезает"},
      {&ErrLinkKind, "err.link.kind", "неверный вид устройства"},
      {&ErrLockPinForm, "err.lock.pinForm", "PIN — от 6 до 12 цифр"},
      {&ErrLockPin, "err.lock.pin", "неверный PIN"},
      {&ErrLockWait, "err.lock.wait", "слишком много попыток — подождите"},
      {&ErrLockNoPin, "err.lock.noPin", "сначала задайте PIN в настройках"},
      {&ErrLockAfter, "err.lock.after", "неверный срок блокировки"},
      {&ErrLockHiddenLeft, "err.lock.hiddenLeft", "сначала верните скрытые чаты в список"},
      {&ErrLockPinOther, "err.lock.pinOther", "выберите другой PIN"},
      {&ErrChatNone, "err.chat.none", "чат не найден"},
      {&ErrPhotoPrep, "err.photo.prep", "Фото не удалось подготовить"},
      {&ErrPlanTime, "err.plan.time", "выберите время в будущем, не дальше чем через год"},
      {&ErrPlanNone, "err.plan.none", "запланированное сообщение не найдено"},
      {&ErrPollGroup, "err.poll.group", "опрос можно создать только в группе"},
      {&ErrPollForm, "err.poll.form", "нужен вопрос и от 2 до 10 разных вариантов ответа"},
      {&ErrPollVote, "err.poll.vote", "такой ответ выбрать нельзя"},
      {&ErrPollClosed, "err.poll.closed", "опрос завершён"},
      {&ErrPollNotAuthor, "err.poll.notAuthor", "завершить опрос может только его автор"},
      {&ErrPrefsBadEnter, "err.prefs.badEnter", "неверное значение настройки Enter"},
      {&ErrChipWait, "err.chip.wait", "чип защиты временно не принимает PIN — подождите"},
      {&ErrChipDown, "err.chip.down", "чип защиты не отвечает — попробуйте ещё раз"},
      {&ErrSendAfterSeal, "err.send.afterSeal", "engine: зашифровано, но не сохранено"},
      {&ErrMsgNone, "err.msg.none", "сообщение не найдено"},
      {&ErrXferNoLan, "err.xfer.noLan", "нет Wi-Fi: оба телефона должны быть в одной сети"},
      {&ErrXferNoReach, "err.xfer.noReach", "старый телефон не найден: оба телефона в одной сети Wi-Fi, QR ещё на экране?"},
      {&ErrXferNoDone, "err.xfer.noDone", "новый телефон не подтвердил приём"},
      {&ErrXferNoBye, "err.xfer.noBye", "старый телефон не подтвердил стирание"},
      {&ErrXferNotConfirmed, "err.xfer.notConfirmed", "перенос не подтверждён на старом телефоне"},
      {&ErrMediaPrep, "err.media.prep", "Запись не удалось подготовить"},
      {&ErrMediaTooBig, "err.media.tooBig", "Запись слишком длинная"},
      {&ErrTimerBad, "err.timer.bad", "неверный таймер"},
};

TEST(EngineErrorsTest, EachValueHasItsKeyAndRussianText) {
  for (const ErrorCase& c : kErrors) {
    // The checks below read the same for every row; the trace puts the key into a failure's output
    // so the row can be found.
    SCOPED_TRACE(c.key);
    const Error& err = c.value();
    EXPECT_TRUE(err.SameAs(c.value()));  // one value per key
    EXPECT_EQ(err.Message(), c.russian);
    auto code = i18n::Code(err);
    // Has to stop here on failure, since the next check dereferences the optional. It ends the
    // whole test, so the rows after a value without a code are not reached.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->k, c.key);
    // An error made where the failure happens matches the value by key.
    EXPECT_TRUE(i18n::E(c.key).Is(err));
    // Context added on the way up must not hide the key: Is has to look through the wrapper, or
    // callers could not recognise an error once it was wrapped.
    EXPECT_TRUE(Wrap("context", i18n::E(c.key)).Is(err));
  }
}

// The counterpart of the matching checks above: without it, an Is that said yes to everything
// would pass.
TEST(EngineErrorsTest, ValuesOfOtherKeysDoNotMatch) {
  EXPECT_FALSE(ErrChatNone().Is(ErrMsgNone()));
  // One letter longer than the real key err.chat.none, so comparing only the beginning of the keys
  // would fail here.
  EXPECT_FALSE(i18n::E("err.chat.nonee").Is(ErrChatNone()));
  // The key's characters as a plain message are not enough; a match needs an error that carries
  // the key as its code.
  EXPECT_FALSE(Error::New("err.chat.none").Is(ErrChatNone()));
}

TEST(EngineErrorsTest, BorrowedValues) {
  // The engine's name and core's name give one and the same value, so a check against either works
  // wherever the error was raised.
  EXPECT_TRUE(ErrInviteGone().SameAs(core::ErrInviteGone()));
  EXPECT_TRUE(ErrStoreFrozen().SameAs(core::ErrStoreFrozen()));
  EXPECT_EQ(ErrStoreFrozen().Message(), "не удаётся сохранить данные");
  // This value answers to two targets: the broader core error and, in the next check, its own key.
  // Callers can test for whichever they need.
  EXPECT_TRUE(ErrLinkKey().Is(core::ErrLink()));
  EXPECT_TRUE(ErrLinkKey().Is(i18n::E("err.link.key")));
  // The outer parentheses are needed: without them the preprocessor would split the braced list at
  // its commas into extra macro arguments.
  EXPECT_EQ(DefaultBackupCost(), (store::BackupCost{.T = 3, .M = 65'536, .P = 4}));
}

TEST(EngineErrorsTest, FixedTexts) {
  EXPECT_EQ(SavedName(), "Избранное");
  EXPECT_EQ(RestoreUnlinkedText().k, "sys.restore.unlinked");
  EXPECT_EQ(RestoreDoneText().k, "sys.restore.done");
  // Compared as a whole array, so the order of the tabs is fixed along with their fields.
  const std::array<FolderTab, 4> want{{{"all", "Все", "lbl.folder.all", 0},
                                       {"unread", "Непрочитанные", "lbl.folder.unread", 0},
                                       {"personal", "Личные", "lbl.folder.personal", 0},
                                       {"groups", "Группы", "lbl.folder.groups", 0}}};
  EXPECT_EQ(BuiltInTabs(), want);
  // The match is exact and by the Russian name: "Все" is the name in the first row above, while
  // its English form and its lower-case spelling are not taken.
  EXPECT_TRUE(TabName("Все"));
  EXPECT_FALSE(TabName("All"));
  EXPECT_FALSE(TabName("все"));
}

// No kind listed here satisfies both predicates, and an ordinary "text" or an empty kind satisfies
// neither.
TEST(EngineErrorsTest, KindsForTheMainDeviceOnly) {
  struct Case {
    std::string kind;
    bool ratchet;
    bool intro;
  };
  const Case cases[] = {{"hello", true, false}, {"reset", true, false},  {"sigkey", true, false},
                        {"pqinit", true, false}, {"gintro", false, true}, {"creq", false, true},
                        {"cacc", false, true},   {"text", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    // The kind is streamed so a failure names its row; for the last row, whose kind is empty,
    // nothing follows the message.
    EXPECT_EQ(RatchetKind(c.kind), c.ratchet) << c.kind;
    EXPECT_EQ(IntroKind(c.kind), c.intro) << c.kind;
  }
}

}  // namespace
}  // namespace zelvo::engine

namespace zelvo::engine {
namespace {

TEST(TimerTextsTest, Labels) {
  struct Case {
    int64_t seconds;
    std::string key;
  };
  // A known timer gets its seconds as the end of the key, so 86'400 (a day) gives lbl.timer.86400.
  // Others share one key: 45 is no listed timer, and -30 shows that the sign is not dropped to
  // reach 30.
  const Case cases[] = {{0, "lbl.timer.0"},           {30, "lbl.timer.30"},       {86'400, "lbl.timer.86400"},
                        {604'800, "lbl.timer.604800"}, {45, "lbl.timer.unknown"}, {-30, "lbl.timer.unknown"}};
  for (const Case& c : cases) EXPECT_EQ(TimerText(c.seconds).k, c.key) << c.seconds;
}

TEST(TimerTextsTest, Lines) {
  // The second argument picks the ending, .me for true and .peer for false. Zero seconds selects
  // the "off" line, which takes no time.
  EXPECT_EQ(TimerLine(0, false), i18n::T("sys.timer.off.peer"));
  EXPECT_EQ(TimerLine(0, true), i18n::T("sys.timer.off.me"));
  // The time goes in as a nested text and not as finished words, so its language is settled only
  // when the line is rendered.
  EXPECT_EQ(TimerLine(86'400, true), i18n::T("sys.timer.set.me").Sub("time", i18n::T("lbl.timer.86400")));
  // The default-timer line has no .me or .peer form, hence no second argument; 300 seconds gives
  // the label lbl.timer.300.
  EXPECT_EQ(DefTimerLine(300), i18n::T("sys.timer.default").Sub("time", i18n::T("lbl.timer.300")));
  // Rendering must carry the language down into the nested label. The label's own words are
  // rendered here too, so rewording it does not break this check, while the text before it is
  // fixed.
  EXPECT_EQ(i18n::Render("ru", DefTimerLine(300)), "Исчезающие сообщения: " + i18n::Render("ru", i18n::T("lbl.timer.300")));
}

}  // namespace
}  // namespace zelvo::engine
