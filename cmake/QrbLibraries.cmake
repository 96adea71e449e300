# The program's libraries, one per layer, as the main build and the fuzz build both
# make them: qrb_base <- qrb_platform <- qrb_system (kit, comm, exec) <- qrb_app.
# Every header is named from the source root ("kit/session/door_session.h"), so each
# library hands that folder on to what links it; scripts/check-layers.py keeps the
# includes in the layers' direction.
get_filename_component(QRB_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(qrb_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${QRB_SOURCE_ROOT}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  # Installed, the headers a door needs are under include/tamrix/detail.
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${QRB_SOURCE_ROOT}>
    $<INSTALL_INTERFACE:include/tamrix/detail>)
endfunction()

qrb_library(qrb_base base)
qrb_library(qrb_platform platform/pc platform/pc/serial platform/pc/memory platform/dos
  platform/host platform/host/terminal platform/host/lines platform/host/attach
  platform/host/sound platform/host/children)
find_package(Threads REQUIRED)
# The sound library is loaded at run time (dlopen) when a tone first sounds; only its
# header is needed to build.
find_path(ASOUND_INCLUDE_DIR alsa/asoundlib.h REQUIRED)
target_include_directories(qrb_platform PRIVATE ${ASOUND_INCLUDE_DIR})
target_link_libraries(qrb_platform PUBLIC qrb_base ${CMAKE_DL_LIBS} Threads::Threads)
qrb_library(qrb_system kit kit/session kit/output kit/console kit/foreign comm exec)
target_link_libraries(qrb_system PUBLIC qrb_platform)
# The door kit as a door author links it: tamrix::kit, its public headers
# <tamrix/...> (include/tamrix) over the kit's own.
target_include_directories(qrb_system PUBLIC $<BUILD_INTERFACE:${QRB_SOURCE_ROOT}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(qrb_base PROPERTIES EXPORT_NAME base OUTPUT_NAME tamrix_base)
set_target_properties(qrb_platform PROPERTIES EXPORT_NAME platform OUTPUT_NAME tamrix_platform)
set_target_properties(qrb_system PROPERTIES EXPORT_NAME kit OUTPUT_NAME tamrix_kit)
add_library(tamrix::kit ALIAS qrb_system)

# The pager's body is a library, so tests can run it in-process; main.cpp only
# hands it to the host runner.
file(GLOB qrb_app_sources CONFIGURE_DEPENDS ${QRB_SOURCE_ROOT}/doors/qrbpager/*.cpp)
list(FILTER qrb_app_sources EXCLUDE REGEX "/doors/qrbpager/main\\.cpp$")
add_library(qrb_app STATIC ${qrb_app_sources})
target_link_libraries(qrb_app PUBLIC qrb_system)
