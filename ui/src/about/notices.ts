// The path under which the page's host serves the licence notices of this build.
export { default as noticesPath } from "virtual:third-party-notices";
