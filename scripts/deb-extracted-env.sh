# shellcheck shell=bash
# Sourced; quib_extracted_env WORK DEB...: extracts the packages into
# WORK/root with dpkg -x and exports what makes their files found as an
# install would: the tool, the libraries, pkg-config's and CMake's packages,
# the Python module, the filter (QUIB_FILTER) and the Qt plug-ins' folders
# (QUIB_QT5_PLUGIN_PATH, QUIB_QT6_PLUGIN_PATH), a MIME database of the tree
# and a loaders cache of the system's loaders and the tree's (what the
# triggers of shared-mime-info and gdk-pixbuf refresh on a real install).
# Sets QUIB_ROOT to the extracted tree.
quib_extracted_env() {
  local work="$1" deb multiarch query_loaders loaders
  shift
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  QUIB_ROOT="$work/root"
  for deb in "$@"; do dpkg -x "$deb" "$QUIB_ROOT"; done
  export PATH="$QUIB_ROOT/usr/bin:$PATH"
  export LD_LIBRARY_PATH="$QUIB_ROOT/usr/lib/$multiarch"
  export PKG_CONFIG_PATH="$QUIB_ROOT/usr/lib/$multiarch/pkgconfig"
  export CMAKE_PREFIX_PATH="$QUIB_ROOT/usr"
  export PYTHONPATH="$QUIB_ROOT/usr/lib/python3/dist-packages"
  export QUIB_FILTER="$QUIB_ROOT/usr/lib/$multiarch/quib/libquibflt.so"
  export QUIB_QT5_PLUGIN_PATH="$QUIB_ROOT/usr/lib/$multiarch/qt5/plugins"
  export QUIB_QT6_PLUGIN_PATH="$QUIB_ROOT/usr/lib/$multiarch/qt6/plugins"
  export XDG_DATA_DIRS="$QUIB_ROOT/usr/share:/usr/share"
  mkdir -p "$QUIB_ROOT/usr/share/mime/packages"
  update-mime-database "$QUIB_ROOT/usr/share/mime"
  query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
  loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
  "$query_loaders" "$loaders"/*.so "$QUIB_ROOT/usr/lib/$multiarch"/gdk-pixbuf-2.0/*/loaders/*.so \
    >"$work/loaders.cache"
  export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
}
