// The OpenMP thread count, set for a scope.
#pragma once

#include <omp.h>

namespace ovelund_3mf::testing {

// Sets the OpenMP thread count for the scope and restores it after.
class ThreadCount {
 public:
  explicit ThreadCount(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
  }
  ~ThreadCount() { omp_set_num_threads(saved_); }

 private:
  int saved_;
};

}  // namespace ovelund_3mf::testing
