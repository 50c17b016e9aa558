# Projects of the demo and of corpus boards, written by makeproject, compared byte for byte with the
# projects another build wrote of the same files (the golden folder), but for the object and
# document ids, which a new project takes from the clock. With -DWRITE=ON the projects
# are written into the golden folder instead (run so with the build to compare against).
# Run with -DTOOL, -DDEMO_DIR, -DCORPUS_DIR, -DWORK_DIR and -DGOLDEN_DIR.
if(NOT GOLDEN_DIR OR (NOT WRITE AND NOT IS_DIRECTORY ${GOLDEN_DIR}))
  message("SKIPPED: no golden folder (set VK_PROJECT_GOLDEN_DIR)")
  return()
endif()

# The file's bytes in hex with the object and document ids left out: a new project numbers its
# objects from the clock. Each id is a 12-byte record: its tag, 12 and the value, little-endian.
function(masked_bytes path out)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "(2[89]0000100c000000)[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
         "\\1________" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# board: the project's name; folder: where its files are; the files follow.
function(check_board board folder)
  set(dir ${WORK_DIR}/${board})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(names)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS ${folder}/${f})
      message("SKIPPED: ${board}: ${folder}/${f} is absent")
      return()
    endif()
    get_filename_component(name ${f} NAME)
    # With its time: the project keeps the times of some files.
    file(COPY ${folder}/${f} DESTINATION ${dir})
    list(APPEND names ${name})
  endforeach()
  # Bare names: the project names no folder of this machine.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TOOL} ${board}.PNJ ${names}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${board}: makeproject ended with ${rc}: ${err}")
  endif()
  if(WRITE)
    file(MAKE_DIRECTORY ${GOLDEN_DIR})
    file(COPY_FILE ${dir}/${board}.PNJ ${GOLDEN_DIR}/${board}.PNJ)
    return()
  endif()
  if(NOT EXISTS ${GOLDEN_DIR}/${board}.PNJ)
    message(FATAL_ERROR "${board}: no golden project ${GOLDEN_DIR}/${board}.PNJ")
  endif()
  masked_bytes(${dir}/${board}.PNJ ours)
  masked_bytes(${GOLDEN_DIR}/${board}.PNJ golden)
  if(NOT ours STREQUAL golden)
    message(FATAL_ERROR "${board}: the project differs from ${GOLDEN_DIR}/${board}.PNJ")
  endif()
  message("${board}: byte-equal")
endfunction()

check_board(Demo ${DEMO_DIR} Demo.GKO Demo.GTL Demo.GBL Demo.DRL Demo.GTS Demo.GBS Demo.GTP Demo.GBP
            Demo.GTO Demo-isolation.nc Demo-pnp.csv)
set(lime gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2)
check_board(LimeSDR ${CORPUS_DIR} ${lime}.GBL ${lime}.GBO ${lime}.GBS ${lime}.GM1 ${lime}.GTL ${lime}.GTO
            ${lime}.GTS drill/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2-RoundHoles.TXT)
set(easy gerber/gerbonara/easyeda/Gerber_)
check_board(EasyEDA ${CORPUS_DIR} ${easy}BoardOutline.GKO ${easy}BottomLayer.GBL ${easy}BottomSolderMaskLayer.GBS
            ${easy}TopLayer.GTL ${easy}TopPasteMaskLayer.GTP ${easy}TopSilkLayer.GTO ${easy}TopSolderMaskLayer.GTS)
set(rnd gerber/gerbonara/pcb-rnd/power-art)
check_board(PcbRnd ${CORPUS_DIR} ${rnd}.gko ${rnd}.gtl ${rnd}.gbl ${rnd}.gts ${rnd}.gbs ${rnd}.gto ${rnd}.gbo
            ${rnd}.gtp ${rnd}.gbp)
