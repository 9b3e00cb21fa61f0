# Gives every program built under a folder the application manifest of
# packaging/windows/app.manifest (UTF-8 active code page, long paths), as
# a resource compiled with windres.
set(SG_WINDOWS_MANIFEST_RC ${CMAKE_SOURCE_DIR}/packaging/windows/manifest.rc)

function(sg_add_windows_manifest dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${SG_WINDOWS_MANIFEST_RC})
      # windres looks for the files an .rc names in its include folders.
      set_source_files_properties(${SG_WINDOWS_MANIFEST_RC} TARGET_DIRECTORY ${target} PROPERTIES
                                  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/packaging/windows)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    sg_add_windows_manifest(${subdir})
  endforeach()
endfunction()
