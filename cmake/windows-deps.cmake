# The libraries of a Windows build: static C libraries cross-built into
# SG_WIN_DEPS by scripts/windows, and the header-only libraries as Debian
# installs them (their folders linked under host-include). The targets carry
# the names the native build gets from pkg-config and the packages' own CMake
# files, so the rest of the build does not tell the two apart.
set(SG_WIN_DEPS "" CACHE PATH "Folder of the cross-built libraries (scripts/windows)")
if(NOT SG_WIN_DEPS)
  message(FATAL_ERROR "Set SG_WIN_DEPS to the folder that scripts/windows builds the libraries into")
endif()
set(_prefix ${SG_WIN_DEPS}/prefix)
list(APPEND CMAKE_FIND_ROOT_PATH ${_prefix})
list(APPEND CMAKE_PREFIX_PATH ${_prefix})
# Qt for Windows (scripts/windows --desktop). Its tools (moc, rcc) are this
# machine's own Qt, named by QT_HOST_PATH and QT_HOST_PATH_CMAKE_DIR.
if(EXISTS ${_prefix}/qt6/lib/cmake/Qt6)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_prefix}/qt6)
  list(APPEND CMAKE_PREFIX_PATH ${_prefix}/qt6)
endif()

function(sg_win_static_library target library)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "INCLUDES;DEFINES;LINKS")
  find_library(_lib_${library} NAMES ${library} PATHS ${_prefix}/lib NO_DEFAULT_PATH REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${_lib_${library}}
    INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

sg_win_static_library(PkgConfig::LIBXML2 xml2 INCLUDES ${_prefix}/include/libxml2
                      DEFINES LIBXML_STATIC LINKS ws2_32)
sg_win_static_library(PkgConfig::PCRE2 pcre2-8 INCLUDES ${_prefix}/include DEFINES PCRE2_STATIC)
sg_win_static_library(PkgConfig::SQLITE3 sqlite3 INCLUDES ${_prefix}/include)
sg_win_static_library(PkgConfig::YAML yaml INCLUDES ${_prefix}/include DEFINES YAML_DECLARE_STATIC)

set(_host ${SG_WIN_DEPS}/host-include)
foreach(_target nlohmann_json::nlohmann_json Boost::boost CLI11::CLI11)
  add_library(${_target} INTERFACE IMPORTED GLOBAL)
  # Warnings of Debian's headers are theirs, not this project's.
  set_target_properties(${_target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_host}
                                              INTERFACE_INCLUDE_DIRECTORIES ${_host})
endforeach()
# Asio's sockets.
set_property(TARGET Boost::boost PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
set_property(TARGET Boost::boost PROPERTY INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0A00)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
