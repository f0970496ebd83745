# Every library comes from Debian's packages (scripts/debian-packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
# giflib installs no pkg-config file; CMake's own module finds it.
find_package(GIF REQUIRED)

pkg_check_modules(turbojpeg REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(libjpeg REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(spng REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(zlib REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(libdeflate REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(tiff REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(webp REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(avif REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(heif REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(lcms2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(expat REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)

if(NOT TOSVIK_FUZZ)
  find_package(GTest REQUIRED)
  # Tests build their WebP inputs with metadata through libwebp's muxer, a writer of its own.
  pkg_check_modules(webpmux REQUIRED IMPORTED_TARGET libwebpmux)
  pkg_check_modules(gtk3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(webkit REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  # The native question asks the X server which keys are down when it opens.
  pkg_check_modules(x11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(brotlienc REQUIRED IMPORTED_TARGET libbrotlienc)
  pkg_check_modules(brotlidec REQUIRED IMPORTED_TARGET libbrotlidec)
endif()
