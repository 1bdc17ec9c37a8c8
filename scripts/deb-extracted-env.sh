# shellcheck shell=bash
# Sourced with a .deb and a work directory: extracts the package there with
# dpkg -x and exports what makes its files found as an install would, a MIME
# database of the tree and a loaders cache of the system's loaders and the
# package's (what the maintainer scripts refresh on a real install). Sets
# QUIB_ROOT to the extracted tree.
quib_extracted_env() {
  local deb="$1" work="$2"
  local multiarch query_loaders loaders
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  QUIB_ROOT="$work/root"
  dpkg -x "$deb" "$QUIB_ROOT"
  export PATH="$QUIB_ROOT/usr/bin:$PATH"
  export LD_LIBRARY_PATH="$QUIB_ROOT/usr/lib/$multiarch"
  export PKG_CONFIG_PATH="$QUIB_ROOT/usr/lib/$multiarch/pkgconfig"
  export XDG_DATA_DIRS="$QUIB_ROOT/usr/share:/usr/share"
  update-mime-database "$QUIB_ROOT/usr/share/mime"
  query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
  loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
  "$query_loaders" "$loaders"/*.so "$QUIB_ROOT/usr/lib/$multiarch"/gdk-pixbuf-2.0/*/loaders/*.so \
    >"$work/loaders.cache"
  export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
}
