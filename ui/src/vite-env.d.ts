/// <reference types="vite/client" />

declare const __APP_VERSION__: string;

declare module "virtual:third-party-notices" {
  const noticesPath: string;
  export default noticesPath;
}
