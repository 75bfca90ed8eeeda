# The program end to end under Xvfb: the real vexa against a loopback fake content site and
# upload sink, playing a test movie of our own (Haxe, compiled here) that calls every command,
# registers "UPOK" and reports each answer with a GET through the local server.
if(VEXA_GUI AND TARGET vexa)
  find_program(VEXA_HAXE haxe)
  find_program(VEXA_XVFB_RUN xvfb-run)
  if(NOT VEXA_HAXE OR NOT VEXA_XVFB_RUN)
    message(WARNING "e2e: haxe or xvfb-run missing; the program's end-to-end test is not built")
    return()
  endif()
  # Every movie of host/ (a Haxe file with a main function) is compiled to host/<Name>.swf;
  # Main.hx is the movie that calls every command, DeviceText.hx the device-font movie.
  file(GLOB e2e_movie_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/host/*.hx)
  set(e2e_movies)
  foreach(source ${e2e_movie_sources})
    file(STRINGS ${source} has_main REGEX "static function main")
    if(NOT has_main)
      continue()
    endif()
    get_filename_component(name ${source} NAME_WE)
    set(swf ${CMAKE_CURRENT_BINARY_DIR}/host/${name}.swf)
    add_custom_command(OUTPUT ${swf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host
      COMMAND ${VEXA_HAXE} -cp ${CMAKE_CURRENT_LIST_DIR}/host -main ${name} -swf ${swf}
              -swf-version 10 -swf-header 970:607:24:2E7D32
      DEPENDS ${source}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      VERBATIM)
    list(APPEND e2e_movies ${swf})
  endforeach()
  set(e2e_movie ${CMAKE_CURRENT_BINARY_DIR}/host/Main.swf)
  set(e2e_text_movie ${CMAKE_CURRENT_BINARY_DIR}/host/DeviceText.swf)
  add_custom_target(vexa_e2e_movie ALL DEPENDS ${e2e_movies})

  pkg_check_modules(VEXA_E2E_X11 REQUIRED IMPORTED_TARGET x11)
  # Each host/*EndToEndTest.cpp is a test program of its own (fixture: AppEndToEnd.h), run under
  # its own Xvfb; AppEndToEndTest.cpp is e2e_app_movie_host, the others e2e_<name>.
  file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/host/*EndToEndTest.cpp)
  foreach(source ${e2e_tests})
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "EndToEndTest$" "" name ${name})
    string(TOLOWER ${name} name)
    if(name STREQUAL "app")
      set(target vexa_e2e_app)
      set(test e2e_app_movie_host)
    else()
      set(target vexa_e2e_${name})
      set(test e2e_${name})
    endif()
    add_executable(${target} ${source} ${CMAKE_CURRENT_LIST_DIR}/host/XCloseRequest.cpp
      ${CMAKE_SOURCE_DIR}/tests/audio/mp3/Mp3TestSupport.cpp)
    target_link_libraries(${target} PRIVATE vexa_test_fakes GTest::gtest GTest::gtest_main
      PkgConfig::VEXA_E2E_X11 Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      VEXA_E2E_PROGRAM="$<TARGET_FILE:vexa>"
      VEXA_E2E_MOVIE="${e2e_movie}"
      VEXA_E2E_TEXT_MOVIE="${e2e_text_movie}"
      VEXA_E2E_MOVIE_DIR="${CMAKE_CURRENT_BINARY_DIR}/host"
      VEXA_E2E_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/host")
    add_dependencies(${target} vexa vexa_e2e_movie)
    # The voice exercises need the paced test device as microphone and speaker.
    if(TARGET asound_module_pcm_vexapaced)
      target_compile_definitions(${target} PRIVATE
        VEXA_E2E_PACED_MODULE="${VEXA_ALSA_PACED_MODULE}"
        VEXA_E2E_PACED_CONFIG_TOOL="${VEXA_ALSA_PACED_CONFIG_TOOL}")
      add_dependencies(${target} asound_module_pcm_vexapaced)
    endif()
    add_test(NAME ${test}
      COMMAND ${VEXA_XVFB_RUN} -a -s "-screen 0 1024x768x24 -noreset" $<TARGET_FILE:${target}>
              --gtest_output=xml:${CMAKE_CURRENT_BINARY_DIR}/host/${test}.xml)
    set_tests_properties(${test} PROPERTIES LABELS "e2e;app" TIMEOUT 300
      RESOURCE_LOCK vexa_desktop)
  endforeach()
endif()

# The movie view's text helpers (they live with the web view, so desktop builds only).
if(VEXA_GUI AND TARGET vexa_platform_webkit)
  vexa_add_test(NAME movie_view_helpers_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/MovieViewHelpersTest.cpp
    LIBS vexa_platform_webkit
    LABELS "unit;platform")
endif()
