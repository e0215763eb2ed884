// Naming an upload whose root holds one very long token: a comment, an attribute value, or a start
// tag of many attributes, with plain character data of the same length for comparison. The time
// per byte should not grow with the length. Argument: the token's length in MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "service/xml_decoder.h"

namespace velmora {
namespace {

enum class Token { kText, kComment, kAttributeValue, kAttributes };

std::string Document(Token token, std::size_t bytes) {
  std::string document = "<ecgexam>";
  switch (token) {
    case Token::kText:
      document += "<comment>" + std::string(bytes, 't') + "</comment>";
      break;
    case Token::kComment:
      document += "<!--" + std::string(bytes, 'c') + "-->";
      break;
    case Token::kAttributeValue:
      document += "<x a='" + std::string(bytes, 'v') + "'/>";
      break;
    case Token::kAttributes:
      document += "<x";
      for (std::size_t i = 0; document.size() < bytes; ++i)
        document += " a" + std::to_string(i) + "=''";
      document += "/>";
      break;
  }
  return document +
         "<patdata><id>P</id></patdata><examdescript><startdatetime><date>20240115</date>"
         "<time>143000000</time></startdatetime></examdescript></ecgexam>";
}

void BM_LongToken(benchmark::State& state, Token token) {
  const std::string document = Document(token, static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto metadata = DecodeEcgMetadata(document);
    if (!metadata) state.SkipWithError(metadata.error().message.c_str());
    benchmark::DoNotOptimize(metadata);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

BENCHMARK_CAPTURE(BM_LongToken, text, Token::kText)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongToken, comment, Token::kComment)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongToken, attribute_value, Token::kAttributeValue)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongToken, attributes, Token::kAttributes)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
