#ifndef SG_CORE_FILTERS_H_
#define SG_CORE_FILTERS_H_

namespace sg::core {}

#endif  // SG_CORE_FILTERS_H_
