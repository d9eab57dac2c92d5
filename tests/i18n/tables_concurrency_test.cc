// Concurrent first lookups; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "i18n/langs.h"
#include "i18n/memory_tables.h"
#include "i18n/render.h"

namespace zelvo::i18n {
namespace {

constexpr int kThreads = 8;

// Starts kThreads threads that run `body(i)` at once.
template <class Body>
void together(Body body) {
  // Holds each thread until all kThreads have arrived, so that the first lookups overlap instead
  // of running one after another.
  std::latch start(kThreads);
  // The jthreads join when this vector is destroyed, so the function returns only after each body
  // has finished. The vector is declared after the latch and is thus destroyed first, while the
  // latch still exists.
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
}

TEST(TablesConcurrency, FirstLookupsFromManyThreads) {
  Tables tables(test::MemoryTables({{"ru", R"({"t.a": "а {n}"})"}, {"en", R"({"t.a": "a {n}"})"}}));
  // Sized beforehand: each thread writes only its own element, so the test adds no data race of
  // its own.
  std::vector<const Table*> ru(kThreads), en(kThreads);
  std::vector<std::string> words(kThreads);
  together([&](int i) {
    ru[i] = tables.Find("ru");
    en[i] = tables.Find(i % 2 ? "en" : "zz");
    // "de" has no file here and falls back to Russian. The Russian letter is Cyrillic "а" and the
    // English one Latin "a"; they look alike, but the comparison below tells them apart.
    words[i] = Render(tables, i % 2 ? "en" : "de", T("t.a", "n", std::to_string(i)));
    for (std::string_view code : kLangCodes) tables.Find(code);
  });
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ru[i], ru[0]);
    EXPECT_EQ(en[i], i % 2 ? tables.Find("en") : nullptr);
    EXPECT_EQ(words[i], (i % 2 ? "a " : "а ") + std::to_string(i));
  }
  // The lookups of "zz" leave no entry behind.
  EXPECT_EQ(tables.CachedCount(), 36u);
}

TEST(TablesConcurrency, TheEmbeddedTablesFromManyThreads) {
  std::vector<std::string> words(kThreads);
  together([&](int i) { words[i] = Render(i % 2 ? "en" : "ru", T("err.core.decrypt")); });
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(words[i], i % 2 ? "couldn't decrypt" : "не удалось расшифровать");
}

}  // namespace
}  // namespace zelvo::i18n
