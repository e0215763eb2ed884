// One lead's samples, held as compactly as the device wrote them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace velmora {

// Devices write each sample as an integer count of thousandths of its value. A lead whose every
// sample is such an integer keeps those integers, in 16 bits when all of them fit and in 32 bits
// otherwise; any other lead keeps the values themselves. Whatever the form, sample i stands for
// the double `number / 1000`, computed exactly as the parser computes it for a lead of doubles,
// so the form never shows in a value or in any text written from one.
class SampleArray {
 public:
  using Storage =
      std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<double>>;

  SampleArray() = default;
  // Thousandths as written: sample i stands for thousandths[i] / 1000.
  explicit SampleArray(std::vector<std::int16_t> thousandths) : storage_(std::move(thousandths)) {}
  explicit SampleArray(std::vector<std::int32_t> thousandths) : storage_(std::move(thousandths)) {}
  // The values themselves.
  explicit SampleArray(std::vector<double> values) : storage_(std::move(values)) {}

  std::size_t size() const {
    return std::visit([](const auto& samples) { return samples.size(); }, storage_);
  }

  double operator[](std::size_t i) const {
    if (const auto* doubles = std::get_if<std::vector<double>>(&storage_)) return (*doubles)[i];
    return std::visit([i](const auto& samples) { return static_cast<double>(samples[i]) / 1000; },
                      storage_);
  }

  // Every sample's value, in order.
  std::vector<double> Values() const;

  // The form the samples are held in, for code that treats each form in a loop of its own.
  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

}  // namespace velmora
