/**
 * vantrel: PNG files to and from float planes, through libpng. The module
 * keeps the name the jar's Automatic-Module-Name gave it before it had this
 * descriptor. java.desktop is needed only by {@code AwtImages}, so it is
 * static: a runtime image without it (jlink) loads and saves all the same.
 */
module vantrel {
    requires static java.desktop;
    exports libpng;
}
