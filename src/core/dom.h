#ifndef SG_CORE_DOM_H_
#define SG_CORE_DOM_H_

namespace sg::core {}

#endif  // SG_CORE_DOM_H_
