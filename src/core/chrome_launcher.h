#ifndef SG_CORE_CHROME_LAUNCHER_H_
#define SG_CORE_CHROME_LAUNCHER_H_

namespace sg::core {}

#endif  // SG_CORE_CHROME_LAUNCHER_H_
