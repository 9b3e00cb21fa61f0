#ifndef SG_CORE_PAGE_NAV_H_
#define SG_CORE_PAGE_NAV_H_

namespace sg::core {}

#endif  // SG_CORE_PAGE_NAV_H_
