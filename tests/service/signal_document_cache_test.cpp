// The bounded cache of encoded signal documents: which documents it keeps and which it drops.
#include "service/signal_document_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

// A document whose buffer takes exactly `bytes`, so the byte limit is easy to reason about.
SignalDocumentCache::Document DocumentOf(std::size_t bytes, char fill = 'x') {
  std::string text(bytes, fill);
  text.shrink_to_fit();
  return std::make_shared<const std::string>(std::move(text));
}

TEST(SignalDocumentCache, DropsTheLeastRecentlyUsedDocumentsUntilBothLimitsHold) {
  struct Case {
    const char* name;
    SignalDocumentCache::Limits limits;
    std::vector<int> inserts;  // keys, each with a document of 100 bytes
    std::vector<int> finds;    // looked up between the first inserts and the last one
    int last_insert;           // inserted last
    std::vector<int> kept;     // found afterwards
    std::vector<int> dropped;  // not found afterwards
  } cases[] = {
      {"byte limit drops the oldest",
       {.bytes = 300, .entries = 10},
       {1, 2, 3},
       {},
       4,
       {2, 3, 4},
       {1}},
      {"a lookup makes a document the latest",
       {.bytes = 300, .entries = 10},
       {1, 2, 3},
       {1},
       4,
       {1, 3, 4},
       {2}},
      {"entry limit drops the oldest", {.bytes = 10000, .entries = 2}, {1, 2}, {}, 3, {2, 3}, {1}},
      {"a document above the byte limit is not kept",
       {.bytes = 99, .entries = 10},
       {},
       {},
       4,
       {},
       {4}},
      {"no entries allowed", {.bytes = 10000, .entries = 0}, {1}, {}, 2, {}, {1, 2}},
  };
  for (const Case& c : cases) {
    SignalDocumentCache cache(c.limits);
    for (int key : c.inserts) cache.Insert(key, DocumentOf(100));
    for (int key : c.finds) EXPECT_TRUE(cache.Find(key)) << c.name;
    cache.Insert(c.last_insert, DocumentOf(100));
    for (int key : c.kept) EXPECT_TRUE(cache.Find(key)) << c.name << ": key " << key;
    for (int key : c.dropped) EXPECT_FALSE(cache.Find(key)) << c.name << ": key " << key;
    EXPECT_LE(cache.bytes(), c.limits.bytes) << c.name;
    EXPECT_LE(cache.entries(), c.limits.entries) << c.name;
    EXPECT_EQ(cache.bytes(), 100 * cache.entries()) << c.name;
  }
}

TEST(SignalDocumentCache, ReplacingAndErasingKeepTheCountRight) {
  SignalDocumentCache cache({.bytes = 1000, .entries = 10});
  cache.Insert(1, DocumentOf(400, 'a'));
  cache.Insert(1, DocumentOf(300, 'b'));  // replaces: only the new one counts
  EXPECT_EQ(cache.bytes(), 300u);
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(cache.Find(1)->front(), 'b');
  cache.Insert(2, DocumentOf(700));
  EXPECT_EQ(cache.bytes(), 1000u);
  // A replacement too large to keep leaves no stale document under its key.
  cache.Insert(1, DocumentOf(1001));
  EXPECT_FALSE(cache.Find(1));
  EXPECT_EQ(cache.bytes(), 700u);
  cache.Erase(2);
  cache.Erase(3);  // never kept: nothing happens
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.entries(), 0u);
}

TEST(SignalDocumentCache, ADroppedDocumentStaysWholeForItsHolders) {
  SignalDocumentCache cache({.bytes = 100, .entries = 10});
  cache.Insert(1, DocumentOf(100, 'a'));
  SignalDocumentCache::Document held = cache.Find(1);
  std::weak_ptr<const std::string> watched = held;
  cache.Insert(2, DocumentOf(100, 'b'));  // drops 1
  ASSERT_FALSE(cache.Find(1));
  EXPECT_EQ(*held, std::string(100, 'a'));
  held.reset();
  EXPECT_TRUE(watched.expired());  // the cache itself kept nothing of it
}

}  // namespace
}  // namespace velmora
