# The interface pictures: the SVG masters listed in images.manifest are
# drawn at build time into the 96-, 120- and 144-DPI PNG sets and compiled
# into bkui under ":/images/". The manifest itself goes in as
# ":/kit/images.manifest" for the tests that check it.
find_package(Qt6 REQUIRED COMPONENTS Svg)

add_executable(bkimgrender ${CMAKE_SOURCE_DIR}/tools/imgrender/main.cpp)
target_link_libraries(bkimgrender PRIVATE Qt6::Gui Qt6::Svg)

set(_bk_manifest ${CMAKE_SOURCE_DIR}/resources/images.manifest)
set(_bk_images ${CMAKE_BINARY_DIR}/kit-images)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_bk_manifest})
file(STRINGS ${_bk_manifest} _bk_lines)
set(_bk_pngs "")
set(_bk_masters "")
foreach(_line IN LISTS _bk_lines)
  if(_line MATCHES "^([A-Za-z0-9_/.-]+)[ \t]+[0-9]+[ \t]+[0-9]+[ \t]+([A-Za-z0-9_.-]+)")
    set(_path ${CMAKE_MATCH_1})
    list(APPEND _bk_masters ${CMAKE_SOURCE_DIR}/resources/images/${CMAKE_MATCH_2})
    if(_path MATCHES "/96-DPI/")
      foreach(_set 96-DPI 120-DPI 144-DPI)
        string(REPLACE "/96-DPI/" "/${_set}/" _p ${_path})
        list(APPEND _bk_pngs ${_bk_images}/${_p})
      endforeach()
    else()
      list(APPEND _bk_pngs ${_bk_images}/${_path})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _bk_masters)

add_custom_command(
  OUTPUT ${_bk_pngs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:bkimgrender> ${_bk_manifest} ${CMAKE_SOURCE_DIR}/resources/images ${_bk_images}
  DEPENDS bkimgrender ${_bk_manifest} ${_bk_masters}
  COMMENT "Drawing the interface pictures"
  VERBATIM)

qt_add_resources(bkui bk_images PREFIX /images BASE ${_bk_images} FILES ${_bk_pngs})
qt_add_resources(bkui bk_image_manifest PREFIX /kit BASE ${CMAKE_SOURCE_DIR}/resources FILES ${_bk_manifest})
