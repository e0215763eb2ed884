#include "http/query.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(QueryParameter, FirstDecodedOccurrence) {
  struct Case {
    const char* name;
    const char* query;
    const char* value;
  } cases[] = {
      {"absent", "other=1", ""},
      {"empty query", "", ""},
      {"plain", "filename=a.xml", "a.xml"},
      {"first occurrence wins", "filename=a.xml&filename=b.xml", "a.xml"},
      {"percent-decoded", "filename=A%2Fb%3C%3e.xml", "A/b<>.xml"},
      {"plus is a space", "filename=a+b.xml", "a b.xml"},
      {"no equals sign", "filename", ""},
      {"encoded key", "file%6Eame=x", "x"},
      {"bad escape is passed over", "filename=%zz&filename=ok", "ok"},
      {"truncated escape", "filename=abc%4", ""},
      {"semicolon pair is passed over", "filename=a;b&filename=c", "c"},
      {"empty pairs", "&&filename=x&", "x"},
      {"case-sensitive key", "FileName=x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryParameter(c.query, "filename"), c.value) << c.name;
}

}  // namespace
}  // namespace velmora::http
