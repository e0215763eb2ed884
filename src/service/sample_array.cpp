#include "service/sample_array.h"

namespace velmora {

std::vector<double> SampleArray::Values() const {
  std::vector<double> values;
  values.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) values.push_back((*this)[i]);
  return values;
}

}  // namespace velmora
